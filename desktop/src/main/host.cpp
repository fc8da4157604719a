// Placeholder translation unit until start-up lands.
namespace quillet {
int host_placeholder = 0;
}
