"""The python examples of docs/python.md and README.md, run as written: the installation
into a fresh virtual environment, `send.py` with the output the page shows, the
two-terminal session of python-can's programs, Ctrl-C included, and README.md's example. Only the block that starts
kodr-sim gives way to the test's own simulator (with addresses of its own); the library is
found through LD_LIBRARY_PATH, as that block sets it, without PYTHONPATH or KODR_LIBRARY."""

import os
import re
import signal
import subprocess
from pathlib import Path

import can
import pytest

TIMESTAMP = re.compile(r"Timestamp:\s*\d+\.\d+")


def code_blocks():
    """The indented code blocks of the page, unindented."""
    text = Path(os.environ["KODR_PYTHON_DOC"]).read_text(encoding="utf-8")
    blocks, current = [], None
    for line in text.splitlines() + ["end"]:  # the last line ends a block left open
        if line.startswith("    "):
            current = [] if current is None else current
            current.append(line[4:])
        elif current is not None and not line.strip():
            current.append("")
        elif current is not None:
            blocks.append("\n".join(current).strip("\n"))
            current = None
    return blocks


def block(blocks, predicate):
    found = [b for b in blocks if predicate(b)]
    assert len(found) == 1, "docs/python.md changed its examples"
    return found[0]


@pytest.fixture(scope="module")
def readme(sim, tmp_path_factory):
    """The page's shell, after its installation block: the home and the environment."""
    home = tmp_path_factory.mktemp("home")
    (home / "build").symlink_to(os.environ["KODR_BUILD_DIR"])
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "KODR_LIBRARY")}
    env.update(HOME=str(home), KODR_REGISTRY=str(sim.registry), PYTHONUNBUFFERED="1")
    blocks = code_blocks()
    install = block(blocks, lambda b: "-m venv" in b)
    subprocess.run(["bash", "-ec", install], cwd=home, env=env, check=True, timeout=600)
    # What `. ~/kodr-venv/bin/activate` does for the commands that follow.
    venv = home / "kodr-venv"
    env.update(VIRTUAL_ENV=str(venv), PATH=f"{venv / 'bin'}:{env['PATH']}")
    script = block(blocks, lambda b: b.startswith("import can"))
    (home / "send.py").write_text(script + "\n", encoding="utf-8")
    return home, env, blocks


def run_in(readme, *command):
    """A command run in the page's shell; it must succeed."""
    home, env, _ = readme
    done = subprocess.run(command, cwd=home, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def test_send_py_prints_what_the_readme_shows(readme):
    _, _, blocks = readme
    shown = blocks[blocks.index(block(blocks, lambda b: b.startswith("import can"))) + 1]
    done = run_in(readme, "bash", "-c", "python send.py")
    assert TIMESTAMP.sub("T", done.stdout.strip()) == TIMESTAMP.sub("T", shown)


def test_the_readme_example_receives_its_frame(readme):
    text = Path(os.environ["KODR_README"]).read_text(encoding="utf-8")
    examples = re.findall(r"^```python\n(.*?)^```$", text, re.S | re.M)
    assert len(examples) == 1, "README.md changed its python example"
    done = run_in(readme, "python", "-c", examples[0])
    assert "ID: 0123" in done.stdout and "de ad" in done.stdout, done.stdout


def interrupt(program):
    """Ctrl-C: the program ends by itself, successfully."""
    program.send_signal(signal.SIGINT)
    out, err = program.communicate(timeout=60)
    assert program.returncode == 0, err
    return out


def test_the_two_terminal_session_records_and_replays(readme):
    home, env, blocks = readme
    session = block(blocks, lambda b: b.startswith("# terminal"))
    running, printed = {}, []
    try:
        for line in session.splitlines():
            comment = re.fullmatch(r"# terminal (\d+)(.*)", line)
            if comment:
                terminal = comment.group(1)
                if "after Ctrl-C" in comment.group(2):
                    printed.append(interrupt(running.pop(terminal)))
                continue
            command = ["bash", "-c", f"exec {line}"]
            pipes = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, "text": True}
            if "can.logger" in line:  # runs until Ctrl-C
                program = subprocess.Popen(command, cwd=home, env=env, **pipes)
                running[terminal] = program
                assert program.stdout.readline().startswith("Connected to KodrBus: kodr")
            else:
                done = subprocess.run(command, cwd=home, env=env, timeout=120, **pipes)
                assert done.returncode == 0, f"{line}: {done.stderr}"
        printed += [interrupt(program) for program in running.values()]
    finally:
        for program in running.values():
            if program.poll() is None:
                program.kill()
                program.communicate()

    recorded = can.LogReader(str(home / "recorded.log"))
    assert [(m.arbitration_id, bytes(m.data), m.channel) for m in recorded] == [
        (0x123, b"\xde\xad", "NET000:1")
    ]
    replayed = [line for line in printed[-1].splitlines() if "ID: 0123" in line]
    assert len(replayed) == 1 and "de ad" in replayed[0] and "Channel: CAN000:1" in replayed[0]
