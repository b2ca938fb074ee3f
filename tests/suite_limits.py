"""Every test of the suite has a time limit and runs through
morlix_capped_run, which caps the files it writes: so no way of running the
suite can wait on a hung test for long or fill the disk. A test added
without them fails here, naming what it lacks.

    suite_limits.py CTEST BUILD_DIR LAUNCHER"""

import json
import subprocess
import sys


def main():
    ctest, build, launcher = sys.argv[1:4]
    listing = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build],
                             capture_output=True, text=True, check=True).stdout
    lacking = []
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command", [])
        if "TIMEOUT" not in properties:
            lacking.append(f"{test['name']}: no TIMEOUT property")
        if not command or command[0] != launcher:
            lacking.append(f"{test['name']}: not started through {launcher} but {command[:1]}")
    for line in lacking:
        print(line)
    return 1 if lacking else 0


if __name__ == "__main__":
    sys.exit(main())
