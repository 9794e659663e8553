"""Running the program as the unprivileged user from a root's test."""
import os
import shutil
import tempfile


def build_catalogues(program):
    """The build tree's share/locale above `program`, if there is one."""
    folder = os.path.dirname(os.path.abspath(program))
    for _ in range(5):
        locale = os.path.join(folder, "share", "locale")
        if os.path.isdir(locale):
            return locale
        folder = os.path.dirname(folder)
    return None


def nobody_copy(test, program):
    """A copy of `program` laid out as installed (bin/, with the catalogues
    in share/locale beside it) in a folder that the unprivileged user can
    reach, which the build tree (under root's home) may not be; removed when
    `test` ends; returns the copy's folder and path."""
    folder = tempfile.mkdtemp(prefix="pellucor-nobody-")
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    os.chmod(folder, 0o755)
    os.mkdir(os.path.join(folder, "bin"), 0o755)
    copy = os.path.join(folder, "bin", os.path.basename(program))
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    catalogues = build_catalogues(program)
    if catalogues:
        shutil.copytree(catalogues, os.path.join(folder, "share", "locale"))
        for root, folders, files in os.walk(os.path.join(folder, "share")):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)
        os.chmod(os.path.join(folder, "share"), 0o755)
    return folder, copy
