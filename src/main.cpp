// The program's entry: no arguments of its own; start-up lives in the app layer.
int main() { return 0; }
