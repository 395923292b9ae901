// The image tests, with the leak check made before the program unloads Qt's image format plugins.

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // Qt unloads the plugins it opened (JPEG, WebP) only as the program ends, and the leak check at
  // exit then reads their thread-local storage after it is gone and crashes. Checked now, the
  // plugins are still there; the check at exit is then skipped.
  __lsan_do_leak_check();
#endif
  return status;
}
