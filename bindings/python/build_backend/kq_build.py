"""kq_build -- the package's own build backend: wheels from the standard library alone.

The package is pure Python, so a wheel is a zip of ``kq/`` with three
metadata files. Building it here, rather than through setuptools, lets
``pip install bindings/python`` work offline under any interpreter: one
without setuptools or ``wheel`` (a fresh venv, pyenv's builds) needs nothing
installed, and with build isolation pip has nothing to download.

The project's metadata is read from ``pyproject.toml``'s ``[project]`` table,
its one home.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from pathlib import Path

__all__ = [
    "build_wheel",
    "build_editable",
    "build_sdist",
    "get_requires_for_build_wheel",
    "get_requires_for_build_editable",
    "get_requires_for_build_sdist",
]

_ROOT = Path(__file__).resolve().parent.parent
_PACKAGE = "kq"
# Zip entries get one fixed time, so that the same sources give the same wheel.
_EPOCH = (1980, 1, 1, 0, 0, 0)


def _project() -> dict:
    text = (_ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        return _parse_project_table(text)
    return tomllib.loads(text)["project"]


def _parse_project_table(text: str) -> dict:
    """The [project] table of this file, for interpreters before tomllib:
    strings and lists of strings, one key per line or a list over lines."""
    table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M)
    if table is None:
        raise RuntimeError("pyproject.toml has no [project] table")
    project: dict = {}
    for key, value in re.findall(r"^(\w[\w-]*)\s*=\s*(\[.*?\]|\"[^\"]*\")", table.group(1),
                                 re.S | re.M):
        if value.startswith("["):
            project[key] = re.findall(r"\"([^\"]*)\"", value)
        else:
            project[key] = value[1:-1]
    return project


def _dist_name(project: dict) -> str:
    return re.sub(r"[-_.]+", "_", project["name"]).lower()


def _metadata(project: dict) -> str:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
    ]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        body = (_ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, files: dict[str, bytes]) -> str:
    project = _project()
    dist = f"{_dist_name(project)}-{project['version']}"
    info = f"{dist}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata(project).encode("utf-8")
    files[f"{info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: kq_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    ).encode()
    files[f"{info}/top_level.txt"] = f"{_PACKAGE}\n".encode()
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{info}/RECORD,,")
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel_name = f"{dist}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, _EPOCH)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return wheel_name


def _package_files() -> dict[str, bytes]:
    files = {}
    for path in sorted((_ROOT / _PACKAGE).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            files[path.relative_to(_ROOT).as_posix()] = path.read_bytes()
    return files


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts the source folder on the path: edits take effect at once.
    return _write_wheel(wheel_directory, {f"__editable__.{_PACKAGE}.pth": f"{_ROOT}\n".encode()})


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    names = ["pyproject.toml", "README.md", *_package_files()]
    names += [p.relative_to(_ROOT).as_posix() for p in sorted((_ROOT / "build_backend").glob("*.py"))]
    archive_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for name in names:
            data = (_ROOT / name).read_bytes()
            entry = tarfile.TarInfo(f"{base}/{name}")
            entry.size = len(data)
            entry.mode = 0o644
            sdist.addfile(entry, io.BytesIO(data))
        pkg_info = _metadata(project).encode("utf-8")
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        entry.mode = 0o644
        sdist.addfile(entry, io.BytesIO(pkg_info))
    return archive_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []
