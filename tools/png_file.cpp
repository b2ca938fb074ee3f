/*
 * Writes 8-bit RGBA pixels row by row to a PNG file. libpng errors come back through a long jump,
 * so WritePng releases the stream and both libpng structures in the setjmp branch.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morlix_cli {
namespace {

// libpng reports a failure by calling this and then jumping back to the
// setjmp of WritePng.
void RecordPngError(png_structp png, png_const_charp message) {
  // The pointer given to png_create_write_struct, which is WritePng's own error string.
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  // libpng requires that an error handler does not return.
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(const Picture& picture, const std::string& path, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, RecordPngError, IgnorePngWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  // Also true when png itself is null; the destroy call accepts that.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    *error = "cannot start a PNG file";
    return false;
  }
  // Must come before the writing calls that can fail. Create no object with a destructor between
  // here and png_write_end, as the jump would skip it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    *error = "cannot write the PNG file '" + path + "': " + *error;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t row = 0; row < picture.height; ++row) {
    // Widened before multiplying: row 40000 of a picture 40000 wide starts at byte 6.4 billion,
    // beyond 32 bits.
    png_write_row(png, picture.rgba.data() + static_cast<size_t>(row) * picture.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show up only here.
  if (std::fclose(file) != 0) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace morlix_cli
