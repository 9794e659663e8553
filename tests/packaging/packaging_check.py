"""Checks Pellucor's installation: the installed tree, the .deb built from it.

    packaging_check.py tree  BUILD_DIR WORK_DIR VERSION
    packaging_check.py build BUILD_DIR DEB_DIR  VERSION
    packaging_check.py deb   DEB_DIR            VERSION

`tree` installs the build into WORK_DIR/usr and checks what a desktop needs
from it; `build` makes the .deb with CPack into DEB_DIR; `deb` checks the
package's control data and contents and runs the console runner from it.
"""
import configparser
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import xml.etree.ElementTree as ET

APP_ID = "org.pellucor.Pellucor"
TIMEOUT = 600

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, **options)


def require_tools(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        sys.exit(f"missing tools: {' '.join(missing)} (install scripts/packages.sh's packaging_packages)")


PROGRAMS = ["pellucor-cli", "pellucor"]
COMPLETION = "/usr/share/bash-completion/completions/pellucor-cli"
SLURM = "/usr/share/pellucor/slurm"
SERVER = "pellucor-server"
SERVER_UNIT = "/usr/lib/systemd/system/pellucor-server.service"


def deb_path(deb_dir, version):
    arch = run("dpkg", "--print-architecture").stdout.strip()
    return os.path.join(deb_dir, f"pellucor_{version}_{arch}.deb")


def read_desktop_entry(path):
    # Interpolation off: desktop entries may hold '%' field codes.
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(path, encoding="utf-8") as stream:
        parser.read_file(stream)
    return parser["Desktop Entry"]


def png_size(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as stream:
        header = stream.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def check_man_page(path, program):
    if not check(os.path.isfile(path), f"no man page {path}"):
        return
    with gzip.open(path, "rt", encoding="utf-8") as stream:
        source = stream.read()
    name = program.replace("-", r"\\-")
    check(re.search(rf"^\.SH NAME\n{name} \\- ", source, re.M),
          f"{path}: no NAME line for {program} (whatis needs 'name \\- summary')")
    # man's own renderer, with warnings on, is what lintian runs on man pages.
    rendered = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path,
                   env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
    check(rendered.returncode == 0 and rendered.stderr.strip() == "",
          f"{path}: man reports: {rendered.stderr.strip()}")


def check_slurm_paths(root):
    """An administrator copies the paths in the Slurm scripts' headers and
    the man page into slurm.conf: each must be where the package puts them."""
    folder = os.path.join(root, SLURM.removeprefix("/usr/"))
    scripts = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if not check(scripts, f"no Slurm scripts in {folder}"):
        return
    man_page = os.path.join(root, "share/man/man1/pellucor-cli.1.gz")
    if not os.path.isfile(man_page):
        return
    with gzip.open(man_page, "rt", encoding="utf-8") as stream:
        texts = {"pellucor-cli(1)": stream.read().replace("\\-", "-")}
    for script in scripts:
        with open(os.path.join(folder, script), encoding="utf-8") as stream:
            texts[script] = stream.read()
        check(re.search(rf"^\.B {re.escape(script)}$", texts["pellucor-cli(1)"], re.M),
              f"pellucor-cli(1) does not describe {script}")
    named = "|".join(re.escape(script) for script in scripts)
    for where, text in texts.items():
        # The programs' paths; the health check's settings, in /etc, share its name.
        for path in re.findall(rf"(?<![\w./-])/usr/[\w./-]*/(?:{named})\b", text):
            check(os.path.dirname(path) == SLURM, f"{where} names {path}, installed in {SLURM}")


def check_server_unit(root):
    """The unit is installed, and systemd-analyze (where there is one)
    finds nothing wrong in it, run against the installed program."""
    unit = os.path.join(root, SERVER_UNIT.removeprefix("/usr/"))
    if not check(os.path.isfile(unit), f"no systemd unit {unit}") or not shutil.which("systemd-analyze"):
        return
    text = open(unit, encoding="utf-8").read()
    for setting in ("DynamicUser=yes", "StateDirectory=pellucor-server", "ProtectSystem=strict",
                    "NoNewPrivileges=yes", "CapabilityBoundingSet=\n", "--listen 127.0.0.1:"):
        check(setting in text, f"{unit} lacks {setting!r}")
    staged = os.path.join(os.path.dirname(root), os.path.basename(unit))
    with open(staged, "w", encoding="utf-8") as copy:
        copy.write(text.replace(f"/usr/bin/{SERVER}", os.path.join(root, "bin", SERVER)))
    verified = run("systemd-analyze", "verify", staged)
    check(verified.returncode == 0 and not verified.stderr.strip(),
          f"systemd-analyze verify:\n{verified.stdout}{verified.stderr}")


def check_tree(build_dir, work_dir, version):
    require_tools("desktop-file-validate", "appstreamcli", "man")
    shutil.rmtree(work_dir, ignore_errors=True)
    root = os.path.join(work_dir, "usr")
    installed = run("cmake", "--install", build_dir, "--prefix", root)
    if installed.returncode != 0:
        sys.exit(f"cmake --install failed:\n{installed.stdout}{installed.stderr}")

    bindir = os.path.join(root, "bin")
    for program in [*PROGRAMS, SERVER]:
        path = os.path.join(bindir, program)
        if check(os.path.isfile(path), f"{program} is not installed in bin"):
            mode = os.stat(path).st_mode
            check(mode & 0o111 == 0o111 and not mode & 0o022,
                  f"{program} has mode {stat.filemode(mode)}, wanted rwxr-xr-x")
        check_man_page(os.path.join(root, "share/man/man1", f"{program}.1.gz"), program)

    completion = os.path.join(root, COMPLETION.removeprefix("/usr/"))
    check(os.path.isfile(completion), f"no bash completion {completion}")
    check_slurm_paths(root)
    check_server_unit(root)

    cli = os.path.join(bindir, "pellucor-cli")
    if os.path.isfile(cli):
        result = run(cli, "--version")
        check(result.returncode == 0 and result.stdout == f"pellucor-cli {version}\n",
              f"installed pellucor-cli --version printed {result.stdout!r}")

    desktop = os.path.join(root, "share/applications", f"{APP_ID}.desktop")
    metainfo = os.path.join(root, "share/metainfo", f"{APP_ID}.metainfo.xml")
    if check(os.path.isfile(desktop), f"no desktop entry {desktop}"):
        validated = run("desktop-file-validate", desktop)
        check(validated.returncode == 0 and "error:" not in validated.stdout,
              f"desktop-file-validate:\n{validated.stdout}{validated.stderr}")
        entry = read_desktop_entry(desktop)
        check(entry.get("Type") == "Application", "desktop entry Type is not Application")
        check(entry.get("Terminal") == "false", "desktop entry does not say Terminal=false")
        check(entry.get("Name") == "Pellucor" and "Name[ru]" in entry, "desktop entry Name/Name[ru]")
        check("Comment" in entry and "Comment[ru]" in entry, "desktop entry lacks Comment or Comment[ru]")
        command = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
        check(command == "pellucor" and os.path.isfile(os.path.join(bindir, command)),
              f"desktop entry Exec={entry.get('Exec')!r} does not start the installed window")
        icon = entry.get("Icon")
        hicolor = os.path.join(root, "share/icons/hicolor")
        png = os.path.join(hicolor, "32x32/apps", f"{icon}.png")
        svg = os.path.join(hicolor, "scalable/apps", f"{icon}.svg")
        check(icon == APP_ID, f"desktop entry Icon={icon!r}, wanted {APP_ID}")
        check(png_size(png) == (32, 32), f"{png} is not a 32x32 PNG")
        if check(os.path.isfile(svg), f"no scalable icon {svg}"):
            check(ET.parse(svg).getroot().tag == "{http://www.w3.org/2000/svg}svg", f"{svg} is not SVG")

    if check(os.path.isfile(metainfo), f"no metainfo {metainfo}"):
        validated = run("appstreamcli", "validate", "--no-net", metainfo)
        check(validated.returncode == 0, f"appstreamcli validate:\n{validated.stdout}{validated.stderr}")
        # The tree check also ties the metainfo to the installed desktop entry.
        validated = run("appstreamcli", "validate-tree", "--no-net", work_dir)
        check(validated.returncode == 0, f"appstreamcli validate-tree:\n{validated.stdout}{validated.stderr}")
        component = ET.parse(metainfo).getroot()
        check(component.get("type") == "desktop-application", "metainfo component type")
        check(component.findtext("id") == APP_ID, f"metainfo id is {component.findtext('id')!r}")
        check(component.findtext("launchable") == f"{APP_ID}.desktop", "metainfo launchable")
        provided = sorted(binary.text for binary in component.iterfind("provides/binary"))
        check(provided == sorted(PROGRAMS), f"metainfo provides {provided}")
        releases = [release.get("version") for release in component.iterfind("releases/release")]
        check(releases[:1] == [version], f"metainfo's latest release is {releases[:1]}, wanted {version}")
        xml_lang = "{http://www.w3.org/XML/1998/namespace}lang"
        check(any(s.get(xml_lang) == "ru" for s in component.iterfind("summary")), "no Russian summary")
        check(any(p.get(xml_lang) == "ru" for p in component.iterfind("description/p")),
              "no Russian description")


def build_deb(build_dir, deb_dir, version):
    require_tools("cpack", "dpkg-shlibdeps", "dpkg")
    shutil.rmtree(deb_dir, ignore_errors=True)
    os.makedirs(deb_dir)
    # A folder of its own, so the test neither races nor leaves packages
    # behind in the build tree where a person runs cpack.
    built = run("cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                "-G", "DEB", "-B", deb_dir, cwd=deb_dir)
    print(built.stdout, built.stderr)
    check(built.returncode == 0, "cpack failed")
    check(os.path.isfile(deb_path(deb_dir, version)), f"cpack made no {deb_path(deb_dir, version)}")


def control_fields(deb):
    fields = {}
    key = None
    for line in run("dpkg-deb", "-f", deb).stdout.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def owning_package(path):
    # With merged /usr, dpkg knows a library by the path its package ships,
    # which may be either spelling of the folder.
    real = os.path.realpath(path)
    for candidate in (path, real, real.removeprefix("/usr"), "/usr" + path):
        owner = run("dpkg", "-S", candidate)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0]
    return None


def library_packages(binary):
    """The Debian packages that hold the libraries BINARY links to directly."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run("readelf", "-d", binary).stdout)
    cache = run("ldconfig", "-p").stdout
    packages = set()
    for soname in needed:
        found = re.search(rf"^\s+{re.escape(soname)} \(libc6,x86-64[^)]*\) => (\S+)", cache, re.M)
        if not check(found, f"{binary}: {soname} is not in the library cache"):
            continue
        owner = owning_package(found.group(1))
        if check(owner, f"no package holds {found.group(1)}"):
            packages.add(owner)
    return packages


def check_deb(deb_dir, version):
    require_tools("dpkg-deb", "readelf", "ldconfig")
    deb = deb_path(deb_dir, version)
    if not os.path.isfile(deb):
        sys.exit(f"no package {deb}")
    fields = control_fields(deb)
    print(run("dpkg-deb", "-I", deb).stdout)
    check(fields.get("Package") == "pellucor", f"Package: {fields.get('Package')}")
    check(fields.get("Version") == version, f"Version: {fields.get('Version')}")
    check(fields.get("Section") == "utils", f"Section: {fields.get('Section')}")
    check("Maintainer" in fields and "\n" in fields.get("Description", ""),
          "no Maintainer, or no long Description")
    depends = {re.split(r"[\s(]", item.strip())[0] for item in fields.get("Depends", "").split(",")}
    check({"libc6", "libstdc++6", "libjs-chart.js"} <= depends, f"Depends: {fields.get('Depends')}")

    listing = run("dpkg-deb", "-c", deb).stdout
    print(listing)
    entries = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries[path.removeprefix(".")] = (mode, owner)
    check(all(owner == "root/root" for _mode, owner in entries.values()), "files not owned by root/root")
    wanted = {f"/usr/bin/{program}": "-rwxr-xr-x" for program in PROGRAMS}
    wanted.update({f"/usr/share/man/man1/{program}.1.gz": "-rw-r--r--" for program in [*PROGRAMS, SERVER]})
    wanted.update({
        "/usr/share/doc/pellucor/copyright": "-rw-r--r--",
        "/usr/share/doc/pellucor/changelog.gz": "-rw-r--r--",
        "/usr/share/doc/pellucor/pellucor-result.schema.json": "-rw-r--r--",
        f"/usr/share/applications/{APP_ID}.desktop": "-rw-r--r--",
        f"/usr/share/metainfo/{APP_ID}.metainfo.xml": "-rw-r--r--",
        f"/usr/share/icons/hicolor/32x32/apps/{APP_ID}.png": "-rw-r--r--",
        f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": "-rw-r--r--",
        "/usr/share/locale/ru/LC_MESSAGES/pellucor.mo": "-rw-r--r--",
        COMPLETION: "-rw-r--r--",
        f"/usr/bin/{SERVER}": "-rwxr-xr-x",
        SERVER_UNIT: "-rw-r--r--",
        f"{SLURM}/pellucor-fleet.sbatch": "-rwxr-xr-x",
        f"{SLURM}/pellucor-healthcheck": "-rwxr-xr-x",
    })
    for path, mode in wanted.items():
        check(entries.get(path, ("missing",))[0] == mode,
              f"{path}: {entries.get(path, ('missing',))[0]}, wanted {mode}")
    check(all(path.startswith("/usr/") for path in entries if path != "/"), "files outside /usr")
    check(all(mode[0] == "-" or mode == "drwxr-xr-x" for mode, _owner in entries.values()),
          "a directory that is not drwxr-xr-x")

    unpacked = os.path.join(deb_dir, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    run("dpkg-deb", "-x", deb, unpacked)
    for program in [*PROGRAMS, SERVER]:
        binary = os.path.join(unpacked, "usr/bin", program)
        description = run("file", "-b", binary).stdout
        check(", stripped" in description, f"{program} is not stripped: {description}")
        # Every library the program loads must come from a package the .deb
        # depends on, or apt would install it without them.
        missing = library_packages(binary) - depends
        check(not missing, f"{program} links to libraries of {sorted(missing)}, not in Depends")
    version_line = run(os.path.join(unpacked, "usr/bin/pellucor-cli"), "--version").stdout
    check(version_line == f"pellucor-cli {version}\n", f"packaged pellucor-cli --version: {version_line!r}")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command, *args = sys.argv[1:]
    if command == "tree":
        check_tree(*args)
    elif command == "build":
        build_deb(*args)
    elif command == "deb":
        check_deb(*args)
    else:
        sys.exit(__doc__)
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
