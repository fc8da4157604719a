// A program of the build machine: draws the program's mark picture with librsvg at the sizes the
// Windows build's icons take, and writes them as a source of straight-alpha 0xAARRGGBB pixels,
// row by row from the top (mark_pixels.hpp). Windows has no SVG renderer the build can use.
//
//   write_mark_pixels <mark.svg> <output.cpp>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_mark_pixels <mark.svg> <output.cpp>\n");
    return 2;
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error != nullptr ? error->message : "cannot be read");
    return 1;
  }
  std::ostringstream out;
  out << "// Made by the build from the program's mark picture (write_mark_pixels.cpp).\n"
         "#include \"mark_pixels.hpp\"\n\nnamespace platform::windows {\n";
  for (const int size : {16, 32}) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[1], error != nullptr ? error->message : "cannot be drawn");
      return 1;
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    out << "\nconst std::uint32_t kMark" << size << "[" << size * size << "] = {";
    for (int y = 0; y < size; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < size; ++x) {
        // Cairo's pixels are premultiplied; an icon's are not.
        const std::uint32_t p = row[x];
        const std::uint32_t a = p >> 24;
        std::uint32_t straight = 0;
        if (a != 0) {
          const auto channel = [&](int shift) { return ((((p >> shift) & 0xFFu) * 255u + a / 2) / a) << shift; };
          straight = (a << 24) | channel(16) | channel(8) | channel(0);
        }
        char text[16];
        std::snprintf(text, sizeof text, "%s0x%08X", (x % 8 == 0) ? "\n   " : " ", straight);
        out << text << ",";
      }
    }
    out << "\n};\n";
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  out << "\n}  // namespace platform::windows\n";
  g_object_unref(handle);
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
