# The mutants of scripts/mutate.sh: (file, text, replacement, test targets).
# Each text occurs once in its file; the replacement is the fault.
#
# Mutants that no test can tell from the original were replaced, each by
# another plausible slip in the same unit (numbers kept):
#   7  capacity_ <= 256 in OutputBuffer::Grow: at 256 both give 256.
#  10  dir.Get() > 0 in SyncDirectory, 36 fd_ > 0 in ~StagedFile: a
#      descriptor opened while standard input is open is never 0.
#  14  count * 2 < slots_.size() in NameIndex::Reserve: at exactly half
#      full it rebuilds the table at the same size, with the same content.
#  18, 24  "<= 0" -> "< 0" after SetUnsigned/SetText: the setters return 1
#      or a negative code, never 0.
#  22  the parse loop's condition: the pieces are 1 GiB, so a second piece
#      needs a document over 1 GiB.
#  28  now <= state.lastTime: the loop before it leaves now != lastTime (and
#      "while" -> "if" in that loop: a clock of 100 ns ticks that reads the
#      same twice across a yield cannot be made in a test).
#  31  size + entry >= kMaxPayload: differs only for 4 GiB of file data.
#  41  secretLength >= 0x7FFFFFFF: differs only for a 2 GiB secret.
#  60  la <= lb ? la : lb in CompareNoCase: at la == lb both are la.
#  65  before > 0 in the step's overflow check: from 0 a step cannot
#      overflow.
# Known survivor:
# 158  extra > 1 after EvictStalestHead: the newcomer that made room is
#      refused once and its retry is served in the freed slot; telling the
#      two apart needs a hook on the host's clock (kEvictAfter).
#
# The table is kept in parts, each in the order of its numbers: the plug-in's
# folders and the foundation (mutants_product.py), then the host, the clients
# and the change history (mutants_host.py); the tests each group runs are in
# mutant_tests.py.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mutants_host import HOST_MUTANTS  # noqa: E402
from mutants_product import PRODUCT_MUTANTS  # noqa: E402

MUTANTS = PRODUCT_MUTANTS + HOST_MUTANTS
