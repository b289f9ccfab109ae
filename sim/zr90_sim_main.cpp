// zr90-sim: the simulated ZR90 on a pseudo-terminal (being written).
int main() { return 0; }
