"""Running the program as the unprivileged user from a root's test."""
import os
import shutil
import tempfile


def nobody_copy(test, program):
    """A copy of `program` in a folder that the unprivileged user can reach,
    removed when `test` ends; returns the copy's folder and path."""
    folder = tempfile.mkdtemp(prefix="pellucor-nobody-")
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return folder, copy
