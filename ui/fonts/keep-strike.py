#!/usr/bin/env python3
"""Writes a copy of a bitmap font that holds only one of its strikes.

Qt registers just the first strike of a bitmap face that has several; a file
for each further strike, of the same family, gives it that size as well.
"""

import argparse

from fontTools.ttLib import TTFont


def keep_strike(font, ppem):
    locations = font["EBLC"].strikes
    bitmaps = font["EBDT"].strikeData
    kept = [index for index, strike in enumerate(locations)
            if (strike.bitmapSizeTable.ppemX, strike.bitmapSizeTable.ppemY) == (ppem, ppem)]
    if not kept:
        raise SystemExit(f"the font has no {ppem}-pixel strike")
    font["EBLC"].strikes = [locations[index] for index in kept]
    font["EBDT"].strikeData = [bitmaps[index] for index in kept]
    # It names strikes to scale other sizes from, which may be gone.
    if "EBSC" in font:
        del font["EBSC"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("source", help="bitmap font with several strikes")
    parser.add_argument("target", help="font file to write")
    parser.add_argument("ppem", type=int, help="pixels per em of the strike to keep")
    args = parser.parse_args()
    # The source's timestamps, not the build's: the same source, the same file.
    font = TTFont(args.source, recalcTimestamp=False)
    keep_strike(font, args.ppem)
    font.save(args.target)


if __name__ == "__main__":
    main()
