// The floor of a Windows program's whole run: a start and an end, nothing else.
int main() {}
