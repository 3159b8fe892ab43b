"""The README's commands for passwords and the certificate's fingerprint, taken from README.md as
they stand and run by bash with the built mailnook-passwd first on PATH and a home folder of the
test's own (XDG_CONFIG_HOME unset, as the README asks); and the package its GNOME command installs."""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from readme import readme_block, readme_indented, readme_inline

TIMEOUT = 60  # seconds a block may run
FINGERPRINT = re.compile(r"\b[0-9A-F]{2}(?::[0-9A-F]{2}){31}\b")


class ReadmeCommands(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mailnook-readme-")
        self.addCleanup(shutil.rmtree, self.home)
        tools = os.path.dirname(os.environ["MAILNOOK_PASSWD"])
        self.environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        self.environment.update(HOME=self.home, PATH=tools + os.pathsep + os.environ["PATH"])

    def run_block(self, block):
        result = subprocess.run(["bash", "-euc", block], cwd=self.home, env=self.environment,
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, f"{block}\n{result.stdout}{result.stderr}")
        return result.stdout

    def run_in_terminal(self, block, typed):
        """Runs the block on a terminal of its own, typing `typed` at each password prompt;
        returns what the terminal showed."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen(["bash", "-euc", block], cwd=self.home, env=self.environment,
                                   stdin=terminal, stdout=terminal, stderr=terminal, start_new_session=True)
        os.close(terminal)
        shown, answered = "", 0
        end = time.monotonic() + TIMEOUT
        try:
            while time.monotonic() < end:
                if not select.select([controller], [], [], end - time.monotonic())[0]:
                    break
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # EIO: every process on the terminal has ended
                    break
                if not chunk:
                    break
                shown += chunk.decode("utf-8", "replace")
                if shown.count("password: ") > answered:
                    os.write(controller, typed.encode() + b"\n")
                    answered += 1
            status = process.wait(timeout=max(1.0, end - time.monotonic()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(controller)
        self.assertEqual(status, 0, f"{block}\n{shown}")
        return shown

    def test_passwords_set_on_a_terminal_and_from_a_script_listed_and_removed(self):
        shown = self.run_in_terminal(readme_block("mailnook-passwd set sales"), typed="typed-Pw 1")
        self.assertEqual(shown.count("password: "), 2, shown)  # asked twice
        self.assertNotIn("typed-Pw 1", shown)                   # without echo
        self.assertRegex(shown, r"(?m)^sales\r?$")              # listed
        with open(os.path.join(self.home, ".config", "Quillmoor", "Mailnook.passwd")) as file:
            self.assertNotIn("sales", file.read().lower())      # and removed at the end

    def test_a_name_beyond_ascii_gets_a_password_as_the_readme_writes_it(self):
        self.run_in_terminal(readme_inline("mailnook-passwd set j"), typed="typed-Pw 1")
        self.assertEqual(self.run_block("mailnook-passwd list"), "j\u00f6rg\n")

    def test_fingerprint_is_the_one_openssl_prints_for_the_made_certificate(self):
        made = FINGERPRINT.findall(self.run_block(readme_block("mailnook-passwd fingerprint")))
        self.assertEqual(len(made), 1, "mailnook-passwd fingerprint prints one SHA-256 fingerprint")
        shown = self.run_block(readme_inline("openssl x509 -in ~/.config/Quillmoor/Mailnook.crt"))
        self.assertEqual(FINGERPRINT.findall(shown), made)

    def test_the_packages_the_readme_installs_are_packages_apt_knows(self):
        # Installing them for real changes the machine (and the GNOME extension needs GNOME):
        # the check is that apt knows each package by the name the README gives.
        if shutil.which("apt-cache") is None:
            self.skipTest("apt-cache is not installed")
        for command in (readme_indented("sudo apt install gnome-shell-"),
                        readme_block("sudo apt install fetchmail").strip()):
            for package in command.split()[3:]:
                result = subprocess.run(["apt-cache", "show", "--no-all-versions", package],
                                        capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(result.returncode, 0, f"apt knows no package {package}: {result.stderr}")
                self.assertIn(f"Package: {package}\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
