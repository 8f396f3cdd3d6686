// vusksrv: the transfer agent's entry point.
int main() { return 0; }
