#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvel::pyhost {

namespace py = pybind11;

// One reference to a Python object that C++ code may copy and drop on any thread, with or without
// the GIL: the last owner takes the GIL to release it.
class PyHandle {
 public:
  explicit PyHandle(py::object object) : object_(std::move(object)) {}
  ~PyHandle() {
    py::gil_scoped_acquire gil;
    object_ = py::object();
  }
  PyHandle(const PyHandle&) = delete;
  PyHandle& operator=(const PyHandle&) = delete;

  // Use only with the GIL held.
  const py::object& get() const { return object_; }

 private:
  py::object object_;
};

using SharedPyObject = std::shared_ptr<const PyHandle>;

// Takes a new reference to `object`; call with the GIL held.
inline SharedPyObject share(py::object object) {
  return std::make_shared<const PyHandle>(std::move(object));
}

}  // namespace quorvel::pyhost
