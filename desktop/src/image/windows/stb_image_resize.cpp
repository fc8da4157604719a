// The resizer's implementation: the Linux build links Debian's libstb, which the Windows build
// lacks, so the build machine's header is compiled here.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
