# Installs the staged python package into a fresh virtual environment that also sees the
# system's packages (python-can, pytest), as a user installs it: no source path needed.
# -DPYTHON=... -DVENV=... -DPACKAGE=...
file(REMOVE_RECURSE ${VENV})
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages --without-pip ${VENV}
                COMMAND_ERROR_IS_FATAL ANY)
# The system's pip and setuptools, seen from the environment: nothing is downloaded.
execute_process(COMMAND ${VENV}/bin/python -m pip install --quiet --no-deps --no-index
                        --no-build-isolation ${PACKAGE}
                COMMAND_ERROR_IS_FATAL ANY)
