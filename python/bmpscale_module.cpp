// SPDX-License-Identifier: MIT
// The Python module bmpscale._bmpscale: numpy arrays in and out of the
// library, with the bytes of the command-line tool.
//
// The caller sees the picture as a person does (rows top first, red, green,
// blue), as Pillow's numpy.asarray(image) gives it. The resampler takes
// such rows as they lie; a file keeps its rows bottom first, so rows are
// read into the new array from its last row up, and saved from the
// caller's array walked upwards, whatever its strides. The GIL is released
// around all pixel and file work, and taken back now and then on the main
// thread to run signal handlers. Failures raise
// the exception the kind of failure calls for, with the library's or the
// tool's one-line message as its text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/version.h>

#include "app/command_line.h"
#include "bitmap/bitmap_messages.h"
#include "bitmap/bitmap_picture.h"
#include "platform/memory_advice.h"

namespace py = pybind11;

namespace bmpscale::python {
namespace {

constexpr std::string_view kNoMemoryPrefix = "Not enough memory";
constexpr char kResampleNoMemory[] = "Not enough memory to resample the image.";

// The library's messages end with a line feed or not; an exception's text
// is one line without it.
std::string OneLine(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

[[noreturn]] void RaiseValueError(const std::string& message) {
  throw py::value_error(OneLine(message));
}

[[noreturn]] void RaiseMemoryError(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, OneLine(message).c_str());
  throw py::error_already_set();
}

// OSError(errno, text) chooses the subclass for the number
// (FileNotFoundError, PermissionError, ...). The exception is built from the
// text alone so that str() gives the message unchanged, and errno is set
// afterwards for callers that test it.
[[noreturn]] void RaiseOsError(int code, const std::string& message) {
  py::object kind = py::reinterpret_borrow<py::object>(PyExc_OSError);
  if (code != 0) kind = py::type::of(kind(code, ""));
  py::object exception = kind(OneLine(message));
  if (code != 0) exception.attr("errno") = code;
  PyErr_SetObject(kind.ptr(), exception.ptr());
  throw py::error_already_set();
}

// Why a source could not be read: the loader says only that the file header
// was not there, for a file that cannot be opened and for one too short
// alike. A second look tells them apart; 0 means the file opens, so the
// bytes are at fault.
int SourceOpenError(const std::string& path) {
  // Non-blocking, so that a pipe with no writer does not hang the look.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  return directory ? EISDIR : 0;
}

// Why a destination could not be opened for writing, found without
// creating or changing anything.
int DestinationOpenError(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string directory = parent.empty() ? "." : parent.string();
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
  }
  return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Raises for a failed load, whole or streamed, of `source`.
[[noreturn]] void RaiseReadError(const std::string& source, const std::string& message) {
  if (message.starts_with(kNoMemoryPrefix)) RaiseMemoryError(message);
  if (message == bitmap_format::kFileHeaderReadFailed) {
    if (const int code = SourceOpenError(source); code != 0) RaiseOsError(code, message);
  }
  // A header that is short, refused or promises rows that are not there.
  RaiseValueError(message);
}

// Raises for a failed save, or a failed streamed rescaling, into
// `destination`. A message that names neither end is about the arguments.
[[noreturn]] void RaiseFileError(const std::string& source, const std::string& destination,
                                 const std::string& message) {
  namespace format = bitmap_format;
  if (message.starts_with(kNoMemoryPrefix)) RaiseMemoryError(message);
  if (message == format::kFileHeaderWriteFailed) {
    RaiseOsError(DestinationOpenError(destination), message);
  }
  if (message == format::kAbruptWrite) RaiseOsError(0, message);
  if (message == format::kFileHeaderReadFailed || message == format::kInfoHeaderReadFailed ||
      message == format::kUnsupportedFormat || message == format::kAbruptRead) {
    RaiseReadError(source, message);
  }
  RaiseValueError(message);
}

// A path as open() takes one (str, bytes or os.PathLike), with its errors:
// ValueError for a NUL inside, TypeError for anything else.
std::string PathArgument(const py::handle& path) {
  PyObject* bytes = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &bytes) == 0) throw py::error_already_set();
  const auto owned = py::reinterpret_steal<py::bytes>(bytes);
  return std::string(owned);
}

// An integer argument of any size, as an operator.index() object; TypeError
// for what is no integer. `value` is the number when it fits in 64 bits,
// else the limit on its side, which every range check below refuses.
struct IntegerArgument {
  py::object number;
  long long value = 0;
};

IntegerArgument IntegerOf(const py::handle& object) {
  PyObject* index = PyNumber_Index(object.ptr());
  if (index == nullptr) throw py::error_already_set();
  IntegerArgument argument{py::reinterpret_steal<py::object>(index)};
  int overflow = 0;
  argument.value = PyLong_AsLongLongAndOverflow(index, &overflow);
  if (overflow != 0) {
    argument.value = overflow > 0 ? std::numeric_limits<long long>::max()
                                  : std::numeric_limits<long long>::min();
  }
  return argument;
}

KernelType CheckedKernel(const py::handle& object) {
  const IntegerArgument kernel = IntegerOf(object);
  if (kernel.value < 1 || kernel.value > kKernelCount) {
    RaiseValueError("Kernel must be a number from 1 to " + std::to_string(kKernelCount) + ", not " +
                    std::string(py::str(kernel.number)) + ".");
  }
  return static_cast<KernelType>(kernel.value);
}

// The destination sizes the tool accepts, with its message.
uint32_t CheckedDimension(const py::handle& object) {
  const long long size = IntegerOf(object).value;
  if (size < 1 || size > static_cast<long long>(cli::kMaxDimension)) {
    RaiseValueError(std::string(cli::kMessageDimensionRange));
  }
  return static_cast<uint32_t>(size);
}

// Ctrl-C during a long call: the library asks this between strips of rows,
// without the GIL. On the main thread, the only one Python runs signal
// handlers on, it takes the GIL every kInterval to run them; a handler
// that raises (KeyboardInterrupt) stops the call, which then raises that
// exception. Other threads are never stopped.
class SignalCheck {
 public:
  // With the GIL held.
  SignalCheck()
      : mainThread_(PyThread_get_thread_ident() == py::module_::import("threading")
                                                       .attr("main_thread")()
                                                       .attr("ident")
                                                       .cast<unsigned long>()),
        last_(std::chrono::steady_clock::now()) {}

  Cancellation test() { return {mainThread_ ? &Stop : nullptr, this}; }

  // With the GIL held, after the call: the handler's exception, if any.
  void RaisePending() const {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(20);

  static bool Stop(void* context) noexcept {
    auto& check = *static_cast<SignalCheck*>(context);
    if (check.stopped_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - check.last_ < kInterval) return false;
    check.last_ = now;
    const PyGILState_STATE state = PyGILState_Ensure();
    check.stopped_ = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return check.stopped_;
  }

  bool mainThread_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_;
};

// A picture handed in by the caller: any uint8 array of shape
// (height, width, 3), whatever its strides.
struct Picture {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  py::ssize_t rowStride = 0;
  py::ssize_t pixelStride = 0;
  py::ssize_t channelStride = 0;

  size_t RowBytes() const { return size_t{width} * 3; }
  size_t Bytes() const { return RowBytes() * height; }

  // Each pixel's three bytes side by side, each row's pixels too.
  bool PackedPixels() const { return channelStride == 1 && (width == 1 || pixelStride == 3); }

  // The library's buffer without a copy, when the rows already lie one after
  // the other in `order`: a C-contiguous array top first, or one seen
  // through [::-1] bottom first.
  const uint8_t* PackedRows(RowOrder order) const {
    const bool topFirst = order == RowOrder::kTopFirst;
    const auto rowBytes = static_cast<py::ssize_t>(RowBytes());
    const bool inOrder = height == 1 || rowStride == (topFirst ? rowBytes : -rowBytes);
    if (!PackedPixels() || !inOrder) return nullptr;
    return topFirst ? data : data + (static_cast<py::ssize_t>(height) - 1) * rowStride;
  }

  // Writes the rows packed, in `order`, into `out` (Bytes() bytes).
  void CopyRows(RowOrder order, uint8_t* out) const {
    const bool packedRow = PackedPixels();
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = data + static_cast<py::ssize_t>(y) * rowStride;
      const uint32_t place = order == RowOrder::kTopFirst ? y : height - 1 - y;
      uint8_t* target = out + size_t{place} * RowBytes();
      if (packedRow) {
        std::memcpy(target, row, RowBytes());
        continue;
      }
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = row + static_cast<py::ssize_t>(x) * pixelStride;
        for (int c = 0; c < 3; ++c) target[size_t{x} * 3 + c] = pixel[c * channelStride];
      }
    }
  }
};

std::string DescribeArray(const py::array& array) {
  std::string shape = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    if (i > 0) shape += ", ";
    shape += std::to_string(array.shape(i));
  }
  if (array.ndim() == 1) shape += ",";
  shape += ")";
  return std::string(py::str(array.dtype())) + " array of shape " + shape;
}

Picture CheckedPicture(const py::object& object) {
  if (!py::isinstance<py::array>(object)) {
    RaiseValueError("Expected a numpy uint8 array of shape (height, width, 3), not " +
                    std::string(py::str(py::type::of(object).attr("__name__"))) + ".");
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  const bool isBytes = py::isinstance<py::array_t<uint8_t>>(object);
  const uint64_t limit = std::numeric_limits<uint32_t>::max();
  if (!isBytes || array.ndim() != 3 || array.shape(2) != 3 || array.shape(0) < 1 ||
      array.shape(1) < 1 || static_cast<uint64_t>(array.shape(0)) > limit ||
      static_cast<uint64_t>(array.shape(1)) > limit) {
    RaiseValueError(
        "Expected a uint8 array of shape (height, width, 3) with a height and a width of at "
        "least 1, not a " +
        DescribeArray(array) + ".");
  }
  Picture picture;
  picture.data = static_cast<const uint8_t*>(array.data());
  picture.height = static_cast<uint32_t>(array.shape(0));
  picture.width = static_cast<uint32_t>(array.shape(1));
  picture.rowStride = array.strides(0);
  picture.pixelStride = array.strides(1);
  picture.channelStride = array.strides(2);
  return picture;
}

// The picture packed with its rows in `order`, as the library reads it: the
// caller's memory when it is laid out so already, else a copy in `copy`.
// Null when the copy cannot be had. Runs without the GIL.
const uint8_t* PackedRows(const Picture& picture, RowOrder order, std::vector<uint8_t>* copy) {
  if (const uint8_t* direct = picture.PackedRows(order)) return direct;
  try {
    copy->resize(picture.Bytes());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  picture.CopyRows(order, copy->data());
  return copy->data();
}

// Memory for a picture read from a file, page-aligned (the kernel copies
// into such memory fastest) and on huge pages where it is large; freed by
// the array that takes it over.
struct PictureMemory {
  uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;

  static uint8_t* Take(void* context, uint32_t width, uint32_t height) noexcept {
    auto& memory = *static_cast<PictureMemory*>(context);
    const uint64_t bytes = uint64_t{width} * 3 * height;
    constexpr uint64_t kHugePage = uint64_t{2} << 20;
    const uint64_t alignment = bytes >= 2 * kHugePage ? kHugePage : 4096;
    const uint64_t rounded = std::max(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (rounded > std::numeric_limits<size_t>::max()) return nullptr;
    memory.data = static_cast<uint8_t*>(std::aligned_alloc(alignment, rounded));
    if (memory.data == nullptr) return nullptr;
    AdviseHugePages(memory.data, static_cast<size_t>(bytes));
    memory.width = width;
    memory.height = height;
    return memory.data;
  }
};

py::array_t<uint8_t> ReadBmp(const py::object& path) {
  const std::string name = PathArgument(path);
  SignalCheck signals;
  PictureMemory memory;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string error;
  bool loaded = false;
  {
    py::gil_scoped_release unlocked;
    loaded =
        LoadBitmapPicture(name, PixelOrder::kRedGreenBlue, RowOrder::kTopFirst,
                          {&PictureMemory::Take, &memory}, &width, &height, signals.test(), &error);
    if (!loaded) std::free(memory.data);
  }
  signals.RaisePending();
  if (!loaded) RaiseReadError(name, error);
  py::capsule owner(memory.data, [](void* p) { std::free(p); });
  return py::array_t<uint8_t>(
      {py::ssize_t{memory.height}, py::ssize_t{memory.width}, py::ssize_t{3}}, memory.data, owner);
}

void WriteBmp(const py::object& path, const py::object& image) {
  const std::string name = PathArgument(path);
  const Picture picture = CheckedPicture(image);
  SignalCheck signals;
  std::string error;
  bool saved = false;
  {
    py::gil_scoped_release unlocked;
    // The file's first row is the picture's bottom one: walked upwards.
    const uint8_t* bottom =
        picture.data + (static_cast<py::ssize_t>(picture.height) - 1) * picture.rowStride;
    saved = SaveBitmapPicture(name, PixelOrder::kRedGreenBlue, bottom,
                              {-picture.rowStride, picture.pixelStride, picture.channelStride},
                              picture.width, picture.height, signals.test(), &error);
  }
  signals.RaisePending();
  if (!saved) RaiseFileError("", name, error);
}

py::array_t<uint8_t> Resize(const py::object& image, const py::object& width,
                            const py::object& height, const py::object& kernel) {
  const Picture picture = CheckedPicture(image);
  const uint32_t outWidth = CheckedDimension(width);
  const uint32_t outHeight = CheckedDimension(height);
  const KernelType type = CheckedKernel(kernel);
  // Allocated with the GIL held; numpy raises MemoryError itself.
  py::array_t<uint8_t> out({py::ssize_t{outHeight}, py::ssize_t{outWidth}, py::ssize_t{3}});
  uint8_t* outRows = out.mutable_data();
  SignalCheck signals;
  bool resampled = false;
  {
    py::gil_scoped_release unlocked;
    std::vector<uint8_t> copy;
    const uint8_t* rows = PackedRows(picture, RowOrder::kTopFirst, &copy);
    resampled = rows != nullptr &&
                ResampleImageInOrder(rows, picture.width, picture.height, outRows, outWidth,
                                     outHeight, type, RowOrder::kTopFirst, signals.test());
  }
  signals.RaisePending();
  // The arguments were checked above: only memory is left to fail.
  if (!resampled) RaiseMemoryError(kResampleNoMemory);
  return out;
}

void ResizeFile(const py::object& source, const py::object& destination, const py::object& width,
                const py::object& height, const py::object& kernel) {
  const std::string from = PathArgument(source);
  const std::string to = PathArgument(destination);
  if (from.empty() || to.empty()) RaiseValueError(std::string(cli::kMessageFileNames));
  const uint32_t outWidth = CheckedDimension(width);
  const uint32_t outHeight = CheckedDimension(height);
  if (!FitsBitmapFile(outWidth, outHeight)) RaiseValueError(std::string(cli::kMessageTooLarge));
  const KernelType type = CheckedKernel(kernel);
  SignalCheck signals;
  std::string error;
  bool saved = false;
  {
    py::gil_scoped_release unlocked;
    saved = ResampleBitmapFile(from, to, outWidth, outHeight, type, &error, signals.test());
  }
  signals.RaisePending();
  if (!saved) RaiseFileError(from, to, error);
}

py::object MakeKernelEnum(const py::module_& module) {
  py::list members;
  for (const KernelInfo& k : kKernels) members.append(py::make_tuple(k.pythonName, k.number));
  py::object kernel = py::module_::import("enum").attr("IntEnum")(
      "Kernel", members, py::arg("module") = module.attr("__name__"));
  kernel.attr("__doc__") =
      "The fourteen kernels, numbered 1 to 14 as on the command line. Every function that "
      "takes a kernel accepts a member or its plain int.";
  return kernel;
}

}  // namespace
}  // namespace bmpscale::python

PYBIND11_MODULE(_bmpscale, module) {
  namespace bp = bmpscale::python;
  // numpy's C interface, looked up here while the import holds the GIL and
  // no other thread can get in: looked up at a first call instead, two
  // threads deadlock (one holds the lookup's guard waiting for the GIL, the
  // other holds the GIL waiting for the guard).
  py::detail::npy_api::get();
  module.doc() =
      "Bit-exact rescaling of 24-bit bitmaps: numpy arrays of shape (height, width, 3), RGB, "
      "top row first, with the bytes of the bmpscale tool.";
  module.attr("__version__") = bmpscale::LibraryVersion();
  module.attr("Kernel") = bp::MakeKernelEnum(module);

  module.def("read_bmp", &bp::ReadBmp, py::arg("path"),
             "Loads an uncompressed 24-bit bitmap as a new C-contiguous uint8 array of shape "
             "(height, width, 3), red, green, blue, top row first.\n\n"
             "Raises FileNotFoundError or another OSError when the file cannot be opened, "
             "ValueError when it is not such a bitmap, MemoryError when it does not fit in "
             "memory.");
  module.def("write_bmp", &bp::WriteBmp, py::arg("path"), py::arg("image"),
             "Saves a uint8 array of shape (height, width, 3), red, green, blue, top row first, "
             "as an uncompressed 24-bit bitmap. An existing file is replaced only once the new "
             "one is complete, as the tool does.\n\n"
             "Raises ValueError for another dtype or shape, OSError when the file cannot be "
             "written. Ctrl-C stops a save on the main thread within about 20 ms of work, "
             "leaving the file as it was.");
  module.def("resize", &bp::Resize, py::arg("image"), py::arg("width"), py::arg("height"),
             py::arg("kernel") = static_cast<int>(bmpscale::kKernelBilinear),
             "Rescales a uint8 array of shape (h, w, 3), RGB, top row first, with any strides, "
             "to a new C-contiguous array of shape (height, width, 3). The bytes are those the "
             "tool writes for the same picture, size and kernel. The GIL is released while "
             "the pixels are computed.\n\n"
             "Raises ValueError for another dtype or shape, a size outside 1..1048576 or a "
             "kernel outside 1..14, MemoryError when working memory cannot be had. Ctrl-C "
             "stops the call on the main thread within about 20 ms of work.");
  module.def("resize_file", &bp::ResizeFile, py::arg("source"), py::arg("destination"),
             py::arg("width"), py::arg("height"),
             py::arg("kernel") = static_cast<int>(bmpscale::kKernelBilinear),
             "Rescales one bitmap file into another as the tool does: the source is read as "
             "its rows are needed, a few rows are held, and the destination is replaced only "
             "once complete. The GIL is released for the whole run.\n\n"
             "Raises ValueError for bad sizes, kernel or source bytes, FileNotFoundError or "
             "another OSError for files that cannot be read or written, MemoryError when "
             "working memory cannot be had. Ctrl-C stops a run on the main thread within about "
             "20 ms of work, leaving the destination as it was.");
}
