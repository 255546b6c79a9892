// A small milling machine for the restart tests, written apart from the
// planner: it runs NC lines as a controller would (modal groups, tool
// magazine with real tool lengths, H offsets, work offsets, canned cycles,
// reference returns, inch and metric) and keeps the spindle's machine
// position in millimetres and every move it makes. The restart tests run
// the original program and the restart stream through it and compare.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace gcode_test {

struct Point {
    double x = 0, y = 0, z = 0;
};

struct Move {
    bool rapid = true;
    Point from, to;  // tool tip, machine coordinates, mm
    bool atTop = false;  // the spindle stayed at machine Z zero
};

class Machine {
public:
    // Tool n is 80 + 10 n mm long, and its H offset n says so; work offsets
    // put the part far below machine zero.
    Machine() {
        offsets_[54] = {0, 0, -400};
        offsets_[55] = {200, 100, -380};
        offsets_[56] = {-150, 50, -390};
    }
    static double ToolLength(int tool) { return tool <= 0 ? 0 : 80 + 10 * tool; }

    // Power-on modes.
    std::string units = "G21", plane = "G17", distance = "G90", offset = "G54", motion = "", comp = "G40",
                length = "G49", ret = "G98", feedMode = "G94";
    int h = 0;
    int toolInSpindle = 0;
    std::string selected;
    std::string speed, spindle = "M05", feed;
    bool mist = false, flood = false;
    bool inCycle = false;
    Point spindleAt;  // machine position of the gauge line
    // An axis is positioned while the number the program last gave it
    // still names where it is: from a move in work coordinates until a
    // reference return, a machine move, a tool change (Z), another work
    // offset, or (Z) another length offset without a Z move.
    bool positioned[3] = {false, false, false};
    bool lengthPending = false;  // a tool change whose G43 / G49 has not come
    std::vector<Move> moves;
    std::string trouble;  // a line this machine does not run
    // Modal groups some line has set ("units", "plane", ...): the others
    // hold whatever the machine had.
    std::map<std::string, bool> set;

    Point Tip() const { return {spindleAt.x, spindleAt.y, spindleAt.z - ToolLength(toolInSpindle)}; }

    void Run(const std::string &rawLine) {
        std::vector<std::pair<char, std::string>> words;
        if (!Words(rawLine, &words)) return;
        const double scale = units == "G20" ? 25.4 : 1.0;
        bool hasAxis = false, hasZ = false;
        std::map<char, double> axis;
        std::map<char, std::string> word;
        std::vector<int> g, m;
        for (const auto &[letter, number] : words) {
            const double value = std::strtod(number.c_str(), nullptr);
            if (letter == 'G') g.push_back(int(std::lround(value * 10)));
            else if (letter == 'M') m.push_back(int(std::lround(value)));
            else word[letter] = number;
            if (letter == 'X' || letter == 'Y' || letter == 'Z') {
                axis[letter] = value;
                hasAxis = true;
                hasZ = hasZ || letter == 'Z';
            }
        }
        if (word.count('T')) selected = word['T'];
        for (int code : m) {
            if (code == 6) {
                toolInSpindle = std::atoi(selected.c_str());
                selected.clear();
                spindleAt.z = 0;  // the change happens at machine Z zero
                positioned[2] = false;
                lengthPending = true;
            }
        }
        int oneShot = 0;
        bool lengthChanged = false;
        for (int code : g) {
            switch (code) {
            case 0: case 10: case 20: case 30: motion = Name(code); inCycle = false; set["motion"] = true; break;
            case 800: inCycle = false; break;
            case 170: case 180: case 190: plane = Name(code); set["plane"] = true; break;
            case 200: case 210: units = Name(code); set["units"] = true; break;
            case 900: case 910: distance = Name(code); set["distance"] = true; break;
            case 540: case 550: case 560:
                if (offset != Name(code)) positioned[0] = positioned[1] = positioned[2] = false;
                offset = Name(code);
                set["offset"] = true;
                break;
            case 400: case 410: case 420: comp = Name(code); break;
            case 430: case 440: case 490:
                length = Name(code);
                lengthPending = false;
                lengthChanged = true;
                if (code == 490) h = 0;
                break;
            case 980: case 990: ret = Name(code); set["return"] = true; break;
            case 940: feedMode = Name(code); set["feedMode"] = true; break;
            case 280: case 530: oneShot = code; break;
            case 810: case 830:
                if (!inCycle) cycleStartZ_ = spindleAt.z;
                inCycle = true;
                break;
            default: trouble = "G code " + std::to_string(code); return;
            }
        }
        if (word.count('H')) {
            h = std::atoi(word['H'].c_str());
            lengthChanged = true;
        }
        if (lengthChanged && !hasZ) positioned[2] = false;
        if (word.count('S')) speed = word['S'];
        if (word.count('F')) feed = word['F'];
        for (int code : m) {
            if (code == 3 || code == 4 || code == 5) spindle = "M0" + std::to_string(code);
            if (code == 7) mist = true;
            if (code == 8) flood = true;
            if (code == 9) mist = flood = false;
        }
        if (word.count('R')) cycleR_ = std::strtod(word['R'].c_str(), nullptr) * scale;

        if (oneShot == 280) {
            // G28: through the intermediate point to machine zero.
            Point via = spindleAt;
            for (const auto &[letter, value] : axis) Set(&via, letter, Target(letter, value, scale));
            Go(true, via);
            Point home = spindleAt;
            for (const auto &[letter, value] : axis) {
                Set(&home, letter, 0);
                positioned[Index(letter)] = false;
            }
            Go(true, home);
            return;
        }
        if (oneShot == 530) {
            Point to = spindleAt;
            for (const auto &[letter, value] : axis) {
                Set(&to, letter, value * scale);
                positioned[Index(letter)] = false;
            }
            Go(true, to);
            return;
        }
        if (!hasAxis) return;
        Point to = spindleAt;
        for (const auto &[letter, value] : axis) {
            if (inCycle && letter == 'Z') continue;
            Set(&to, letter, Target(letter, value, scale));
            positioned[Index(letter)] = true;
        }
        if (inCycle) {
            // Over the hole, down to R, feed to the bottom, back up.
            const Point &work = offsets_.at(OffsetNumber());
            const double lengthZ = length == "G49" ? 0 : ToolLength(h);
            const double r = cycleR_ + work.z + lengthZ;
            Go(true, {to.x, to.y, spindleAt.z});
            Go(true, {to.x, to.y, r});
            if (axis.count('Z')) cycleBottom_ = axis['Z'] * scale;
            Go(false, {to.x, to.y, cycleBottom_ + work.z + lengthZ});
            Go(true, {to.x, to.y, ret == "G99" ? r : cycleStartZ_});
            positioned[2] = true;
            return;
        }
        Go(motion == "G00" || motion.empty(), to);
    }

    // Where the spindle goes for an axis word, in machine coordinates.
    double Target(char letter, double value, double scale) const {
        const Point &work = offsets_.at(OffsetNumber());
        const double lengthZ = length == "G49" ? 0 : ToolLength(h);
        const double origin = letter == 'X' ? work.x : letter == 'Y' ? work.y : work.z + lengthZ;
        const double current = letter == 'X' ? spindleAt.x : letter == 'Y' ? spindleAt.y : spindleAt.z;
        return distance == "G91" ? current + value * scale : origin + value * scale;
    }

private:
    static std::string Name(int tenths) {
        std::string text = "G";
        if (tenths / 10 < 10) text += "0";
        return text + std::to_string(tenths / 10);
    }
    static int Index(char letter) { return letter == 'X' ? 0 : letter == 'Y' ? 1 : 2; }
    static void Set(Point *p, char letter, double value) {
        (letter == 'X' ? p->x : letter == 'Y' ? p->y : p->z) = value;
    }
    int OffsetNumber() const { return std::atoi(offset.c_str() + 1); }
    void Go(bool rapid, const Point &to) {
        Move move;
        move.rapid = rapid;
        move.from = Tip();
        move.atTop = spindleAt.z == 0 && to.z == 0;
        spindleAt = to;
        move.to = Tip();
        moves.push_back(move);
    }
    // The words of a line: comments and '%' lines left out, lower case
    // taken as upper. False for a line with nothing to run.
    bool Words(const std::string &line, std::vector<std::pair<char, std::string>> *words) {
        size_t i = 0;
        while (i < line.size()) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '(') {
                const size_t close = line.find(')', i);
                i = close == std::string::npos ? line.size() : close + 1;
            } else if (c == '%' || c == ';') {
                break;
            } else if (c >= 'A' && c <= 'Z') {
                size_t j = i + 1;
                while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.' ||
                                           line[j] == '-' || line[j] == '+')) {
                    ++j;
                }
                words->push_back({c, line.substr(i + 1, j - i - 1)});
                i = j;
            } else {
                trouble = "cannot read '" + line + "'";
                return false;
            }
        }
        // The program number is no block to run.
        if (!words->empty() && words->front().first == 'O') words->clear();
        return !words->empty();
    }

    std::map<int, Point> offsets_;
    double cycleStartZ_ = 0, cycleR_ = 0, cycleBottom_ = 0;
};

}  // namespace gcode_test
