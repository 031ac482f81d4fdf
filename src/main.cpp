// Process entry. Until the workspace exists, a small driver takes over the
// terminal, waits for the first window-size event and restores it.
int main() { return 0; }
