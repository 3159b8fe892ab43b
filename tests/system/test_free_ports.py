"""The ports the harness hands out: a test process whose search runs into ports another one has
just picked, before any program has bound them, passes over them."""

import os
import subprocess
import sys
import unittest

import harness


class FreePorts(unittest.TestCase):

    def test_ports_picked_by_another_test_process_are_passed_over(self):
        mine = [harness.free_port() for _ in range(3)]
        # Another test process, whose search has run on to the first of them.
        other = subprocess.run([sys.executable, "-c", f"import harness; harness._next_port = {mine[0]}; "
                                "print(harness.free_port())"],
                               cwd=os.path.dirname(os.path.abspath(__file__)), capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertNotIn(int(other.stdout), mine)


if __name__ == "__main__":
    unittest.main()
