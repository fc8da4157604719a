// Placeholder translation unit until the module's first sources land.
namespace quillet_agent_placeholder {
int unused = 0;
}
