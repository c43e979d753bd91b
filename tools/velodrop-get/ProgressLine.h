// The live progress line of a download on a terminal, or plain lines elsewhere.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <cstdio>

class TProgressLine {
public:
    TProgressLine(FILE* out, bool quiet);
    // A new state of a transfer of the file `name`, `seconds` after it began, with `running`
    // transfers at once; redrawn at most ten times a second, and only on a terminal.
    void Update(const QString& name, uint64_t done, uint64_t total, double seconds, int running);
    // Several downloads at once as one line: how many, their bytes so far and in all (0 when
    // unknown), and their speed together.
    void UpdateMany(int running, uint64_t done, uint64_t total, double speed);
    // A line of its own (on a terminal the live line is cleared first).
    void Say(const QString& text);
    // Ends the live line.
    void Finish();
    // Whether a live line is drawn at all (on a terminal, not quiet).
    bool Live() const { return !FQuiet && FTerminal; }

private:
    // "what  rest", fitted into the terminal's width: `what` loses its middle first.
    void Draw(const QString& what, const QString& rest);
    // The bytes, the speed and the time left of an amount.
    static QString Figures(uint64_t done, uint64_t total, double speed);
    int Width();

    FILE* FOut;
    int FWidth = 0; // the terminal's columns, read again after a resize
    bool FQuiet;
    bool FTerminal;
    bool FShown = false;
    QElapsedTimer FSinceDrawn;
};

// Text cut to at most `columns` columns as a terminal shows it, its middle given up for "…".
QString FitColumns(const QString& text, int columns);
// The start of the text that fits in `columns` columns.
QString FitHead(const QString& text, int columns);
// The columns a terminal gives the text.
int ColumnsOf(const QString& text);

// Text from a server or a list as a terminal may show it: control characters (C0, DEL, C1)
// and the invisible ones that turn the direction of text or hide in it (IsInvisibleFormat)
// written as escapes ("\x1b", "\u202e"), so that no name can move the cursor, set a title
// or make "x<RLO>txt.exe" read as "xexe.txt".
QString ForTerminal(const QString& text);
