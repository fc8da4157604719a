// Placeholder translation unit until the first record family lands.
namespace quillet::records {
int placeholder = 0;
}
