// The program of an engine stage's link check: it links every object of the stage's library, so
// that a symbol the stage uses and the stages it names do not define fails the link.
int main() { return 0; }
