// Does nothing: its run time is the start and end of a process alone.
int main() { return 0; }
