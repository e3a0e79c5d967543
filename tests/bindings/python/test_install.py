import os
import shutil
import subprocess
import sys

from conftest import ROOT


def test_pip_installs_the_package_offline(tmp_path):
    # From a copy: the build leaves its own files beside the sources.
    source = tmp_path / "source"
    shutil.copytree(ROOT / "bindings" / "python", source)
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-index",
                    "--no-build-isolation", "--target", str(target), str(source)],
                   check=True, env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert (target / "kq" / "py.typed").exists()
    check = ("import kq, zlib; assert kq.__file__.startswith(%r); "
             "assert kq.crc32(b'kq') == zlib.crc32(b'kq'); print(kq.library_path)" % str(target))
    run = subprocess.run([sys.executable, "-c", check], env=dict(os.environ, PYTHONPATH=str(target)),
                         cwd=tmp_path, check=True, capture_output=True, text=True)
    assert run.stdout.strip() == os.environ["KQ_LIBRARY"]
