// Geometry of the demo instrument's editor, in client pixels: its size, the
// program-name field and the five-octave keyboard (C2..C7) drawn along its bottom.
#pragma once

constexpr int kEditorWidth = 580;
constexpr int kEditorHeight = 240;

constexpr int kNameFieldLeft = 76;
constexpr int kNameFieldTop = 84;
constexpr int kNameFieldWidth = 220;
constexpr int kNameFieldHeight = 24;

constexpr int kKeyboardLowNote = 36;
constexpr int kKeyboardHighNote = 96;
constexpr int kKeyboardLeft = 20;
constexpr int kKeyboardTop = 128;
constexpr int kWhiteKeyWidth = 15;
constexpr int kWhiteKeyHeight = 96;
constexpr int kBlackKeyWidth = 9;
constexpr int kBlackKeyHeight = 58;

struct KeyBounds {
    int left;
    int top;
    int right;
    int bottom;
};

constexpr bool isBlackKey(int note)
{
    const int pitchClass = note % 12;
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// White keys from the lowest note up to and including `note`, less one.
constexpr int whiteKeyIndex(int note)
{
    int index = -1;
    for (int n = kKeyboardLowNote; n <= note; ++n)
        if (!isBlackKey(n))
            ++index;
    return index;
}

constexpr KeyBounds keyBounds(int note)
{
    const int x = kKeyboardLeft + whiteKeyIndex(note) * kWhiteKeyWidth;
    if (isBlackKey(note))  // straddles the line after the white key below it
        return {x + kWhiteKeyWidth - kBlackKeyWidth / 2, kKeyboardTop,
                x + kWhiteKeyWidth - kBlackKeyWidth / 2 + kBlackKeyWidth, kKeyboardTop + kBlackKeyHeight};
    return {x, kKeyboardTop, x + kWhiteKeyWidth, kKeyboardTop + kWhiteKeyHeight};
}

// The note under a point, black keys first since they lie on top; -1 for none.
constexpr int noteAtPoint(int x, int y)
{
    for (int pass = 0; pass < 2; ++pass)
        for (int note = kKeyboardLowNote; note <= kKeyboardHighNote; ++note) {
            if (isBlackKey(note) != (pass == 0))
                continue;
            const KeyBounds key = keyBounds(note);
            if (x >= key.left && x < key.right && y >= key.top && y < key.bottom)
                return note;
        }
    return -1;
}

static_assert(keyBounds(kKeyboardHighNote).right <= kEditorWidth - kKeyboardLeft);
static_assert(kKeyboardTop + kWhiteKeyHeight < kEditorHeight);
