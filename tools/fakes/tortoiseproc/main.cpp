// Stand-in for TortoiseSVN's TortoiseProc.exe (the shell extension's dialog program). The client only
// checks that it is installed beside svn.exe and never starts it; started anyway, it does nothing.
int main() { return 0; }
