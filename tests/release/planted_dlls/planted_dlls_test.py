#!/usr/bin/env python3
"""Plants a DLL under the name of every non-KnownDLL system DLL that a program uses, beside the program,
and runs it under Wine with those names loaded native-first (WINEDLLOVERRIDES "name=n,b"), which is how
Windows treats a DLL that is not a KnownDLL: the executable's folder is searched before System32. Fails
when any planted DLL was loaded (its DllMain leaves "<name>.loaded" beside it) or the program fails.

What Wine does differently from Windows:
- Wine 8's loader ignores the load configuration's DependentLoadFlags (a planted winhttp.dll is loaded
  for a static import even when the flags say System32 only), so under Wine only DLLs that are not
  imported statically, but delay-loaded from System32 by the program itself, stay unplanted: this test
  therefore fails for every non-KnownDLL static import, which is what it is for. On Windows 10 1607 and
  later the flags protect static imports as well.
- Wine has no KnownDLLs list: a planted kernel32.dll would be loaded too, where Windows never looks
  beside the program for a KnownDLL. KnownDLLs are therefore not planted.

The delay-load hook restricts the whole process's search as well, from the first DLL it loads. What
runs in main before that is kept from a planted DLL by main's own restriction alone; under Wine nothing
the client does there loads a DLL by name, so the client's main is also run with its first step routed
through such a load (main_start_probe.cpp).

Usage: planted_dlls_test.py WINE_RUN PLANTED_DLL CLIENT_EXE PROBE_EXE MAIN_START_PROBE_EXE DLL...
(DLL...: the delay-loaded DLL names, which the probe loads the way the client does.)"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_pe_imports  # noqa: E402

# What main_start_probe.cpp loads by bare name at main's first step.
MAIN_START_DLL = "uxtheme.dll"

# The web view clean-up of a process that no longer exists: it goes through the whole start of the
# program (every static import, main) and ends at once.
CLEANUP_OF_NO_PROCESS = ["--kelvo-connect-cleanup-webview", "4294967294"]


def plant(folder, planted, names):
    for name in names:
        shutil.copyfile(planted, os.path.join(folder, name))


def run(wine_run, folder, program, args, names):
    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + ",".join(n[:-4] for n in names) + "=n,b"
    result = subprocess.run([wine_run, os.path.join(folder, program)] + args, cwd=folder, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def loaded_marks(folder):
    return sorted(name[:-len(".loaded")] for name in os.listdir(folder) if name.endswith(".loaded"))


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    wine_run, planted, client, probe, main_start_probe = (os.path.abspath(arg) for arg in sys.argv[1:6])
    delayed = [name.lower() + ".dll" for name in sys.argv[6:]]
    with open(client, "rb") as f:
        static, _ = check_pe_imports.imports(f.read())
    static = [name.lower() for name in static]
    names = sorted({n for n in static + delayed if n not in check_pe_imports.KNOWN_DLLS})
    print("planted:", " ".join(names))
    failed = False
    with tempfile.TemporaryDirectory(prefix="kelvo-planted-") as folder:
        # The client runs under a name of its own so that the clean-up touches no other test's profile
        # folder.
        shutil.copyfile(client, os.path.join(folder, "planted-client.exe"))
        plant(folder, planted, names)
        code, output = run(wine_run, folder, "planted-client.exe", CLEANUP_OF_NO_PROCESS, names)
        marks = loaded_marks(folder)
        print("client exit %d, planted DLLs loaded: %s" % (code, " ".join(marks) or "none"))
        if marks or code != 0:
            print(output)
            failed = True
    # Once as main starts, and once with the delay-load hook alone, so that neither protection can go
    # missing unnoticed behind the other.
    for mode in ([], ["--hook-only"]):
        with tempfile.TemporaryDirectory(prefix="kelvo-planted-") as folder:
            shutil.copyfile(probe, os.path.join(folder, "probe.exe"))
            plant(folder, planted, names)
            code, output = run(wine_run, folder, "probe.exe", mode + delayed, names)
            marks = loaded_marks(folder)
            print(output.strip())
            print("probe %sexit %d, planted DLLs loaded: %s" % (" ".join(mode) + " " if mode else "", code,
                                                                 " ".join(marks) or "none"))
            failed = failed or bool(marks) or code != 0
    with tempfile.TemporaryDirectory(prefix="kelvo-planted-") as folder:
        shutil.copyfile(main_start_probe, os.path.join(folder, "planted-main.exe"))
        plant(folder, planted, names + [MAIN_START_DLL])
        code, output = run(wine_run, folder, "planted-main.exe", CLEANUP_OF_NO_PROCESS, names + [MAIN_START_DLL])
        marks = loaded_marks(folder)
        print(output.strip())
        print("client's main exit %d, planted DLLs loaded: %s" % (code, " ".join(marks) or "none"))
        # The probe's line says its load was reached at all: a main that no longer starts with the
        # command line would pass without it.
        reached = "%s at main's first step: from " % MAIN_START_DLL in output
        if not reached:
            print("the probe never reached main's first step")
        failed = failed or bool(marks) or code != 0 or not reached
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
