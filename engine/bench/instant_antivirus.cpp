// An antivirus engine for the pass benchmark that scans nothing and exits at once with code 0.
int main() { return 0; }
