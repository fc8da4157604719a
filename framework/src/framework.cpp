// Placeholder translation unit until the module's first sources land.
namespace quillet_framework_placeholder {
int unused = 0;
}
