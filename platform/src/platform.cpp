// Placeholder translation unit until the module's first sources land.
namespace quillet_platform_placeholder {
int unused = 0;
}
