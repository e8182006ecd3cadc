"""python-can filters as the device's single acceptance filter.

The device keeps one identifier mask and code per channel, and a message type mask whose
set bits exclude kinds of messages. Several python-can filters become the narrowest single
filter that still lets every one of them through; python-can then checks each received
message against the filters themselves, so the device filter only has to be wide enough.
"""

from typing import NamedTuple, Optional, Sequence

from can.typechecking import CanFilters

from kodr_can.library import MSG_EXTENDED, MSG_STANDARD

ID_BITS = 0x1FFFFFFF


class Acceptance(NamedTuple):
    type_mask: int  # set bits exclude that kind of message
    id_mask: int  # identifier bits that must equal those of id_code
    id_code: int


ACCEPT_ALL = Acceptance(0, 0, 0)


def acceptance_for(filters: Optional[CanFilters]) -> Acceptance:
    if not filters:
        return ACCEPT_ALL
    first = filters[0]["can_id"]
    mask = ID_BITS
    for entry in filters:
        # Keep only the bits every filter tests and on which their codes agree.
        mask &= entry["can_mask"] & ~(entry["can_id"] ^ first)
    return Acceptance(_excluded_kind(filters), mask, first & mask)


def _excluded_kind(filters: Sequence[dict]) -> int:
    formats = {entry.get("extended") for entry in filters}
    if formats == {True}:
        return MSG_STANDARD
    if formats == {False}:
        return MSG_EXTENDED
    return 0
