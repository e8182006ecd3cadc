# Sourced: OWN_ADDRESS, the loopback address of this shell's process in slot 0 of
# tests/support/loopback.h, which no other live test process can have; and
# own_sim_config FILE, the consumers' simulator configuration with the unit on it.
OWN_ADDRESS=127.$((64 + ($$ >> 16))).$((($$ >> 8) & 255)).$(($$ & 255))
own_sim_config() {
  sed "s/^address = .*/address = $OWN_ADDRESS/" "$(dirname "${BASH_SOURCE[0]}")/sim.conf" >"$1"
}
