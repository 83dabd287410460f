#!/usr/bin/env python3
"""Runs download_ending_bench over a path of 20-80 ms round trip with 1 % loss each way: the shared
lossy_path.py joins two private network namespaces through TUN devices and a relay; the server listens in
this one and the phone's sockets are made in the other. Run as root; it enters a private network namespace
of its own first, so nothing reaches any other network.

  bench/download_ending_lossy.py BENCH_BINARY WORK_DIR [download_ending_bench options...]

Environment: HV_SHARED_BENCH (folder of lossy_path.py, default ../shared/bench beside the repository)."""
import os, pathlib, subprocess, sys

if not os.environ.get("HV_LOSSY_IN_NAMESPACE"):
    os.environ["HV_LOSSY_IN_NAMESPACE"] = "1"
    os.execvp("unshare", ["unshare", "-n", sys.executable] + sys.argv)

root = pathlib.Path(__file__).resolve().parent.parent
shared = pathlib.Path(os.environ.get("HV_SHARED_BENCH", root.parent / "shared" / "bench"))
if not (shared / "lossy_path.py").exists():
    shared = root.parent.parent / "shared" / "bench"
sys.path.insert(0, str(shared))
import lossy_path  # noqa: E402

stats = lossy_path.start((10, 40), 0.01)
phone_ns = lossy_path._fds["phone"]
os.set_inheritable(phone_ns, True)
bench, work = sys.argv[1], sys.argv[2]
subprocess.run([bench, "--dir", work, "--bind", lossy_path.PC_ADDR, "--phone-netns", str(phone_ns)] +
               sys.argv[3:], check=True, pass_fds=(phone_ns,))
print(f"path: {stats['packets']} packets relayed, {stats['dropped']} dropped")
