// Placeholder translation unit until the client's first sources land.
namespace cli {
int placeholder = 0;
}
