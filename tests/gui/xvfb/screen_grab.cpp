// Writes a PNG of the whole X screen: screen_grab OUT.png (run with DISPLAY set).

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: screen_grab OUT.png\n", stderr);
    return 2;
  }
  // It grabs the X screen whatever platform the tests run the windows on: inheriting "offscreen"
  // would grab an empty screen of its own, black.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  return shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
