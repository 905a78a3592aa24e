// Draws a built-in gamepad's picture and writes its gamepad.txt (and the Controller's
// sticks.txt and touchpad.txt) from one table of zones, so that the tap zones always lie where
// the picture shows the controls.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cstdio>
#include <span>

namespace {

constexpr int padWidth = 480;
constexpr int padHeight = 320;
// Both designs use this file name, as they do gamepad.txt, so generating one into the folder of
// the other overwrites it.
constexpr const char* imageName = "pad.png";

// A StickArm zone is one direction of a stick, drawn with the stick.
enum class Shape { DPadArm, DPadDiagonal, Face, Shoulder, Pill, Trackpad, StickArm, Round };

struct Zone {
    Shape shape;
    QRect rect;
    // An empty string makes Description leave out the key part of the line. Null is not allowed,
    // as the first character is read unchecked.
    const char* keys;
    const char* label;
    // Arm and diagonal zones: the direction of their arrow in pad coordinates.
    QPoint direction;
    QColor colour;
};

// The index order is the button numbering that DS2Key commands rely on. The d-pad's eight
// zones sit on a ring rather than a grid, so that an arm's caption never shares a line with
// its diagonal neighbours' and "Show keys" stays readable with the longest names.
const Zone defaultZones[] = {
    {Shape::DPadArm, {88, 68, 40, 40}, "UP", "", {0, -1}, {}},
    {Shape::DPadDiagonal, {134, 84, 40, 40}, "UP,RIGHT", "", {1, -1}, {}},
    {Shape::DPadArm, {150, 130, 40, 40}, "RIGHT", "", {1, 0}, {}},
    {Shape::DPadDiagonal, {134, 176, 40, 40}, "DOWN,RIGHT", "", {1, 1}, {}},
    {Shape::DPadArm, {88, 192, 40, 40}, "DOWN", "", {0, 1}, {}},
    {Shape::DPadDiagonal, {42, 176, 40, 40}, "DOWN,LEFT", "", {-1, 1}, {}},
    {Shape::DPadArm, {26, 130, 40, 40}, "LEFT", "", {-1, 0}, {}},
    {Shape::DPadDiagonal, {42, 84, 40, 40}, "UP,LEFT", "", {-1, -1}, {}},
    {Shape::Face, {392, 130, 40, 40}, "Z", "A", {}, QColor(0xd8, 0x3c, 0x3c)},
    {Shape::Face, {352, 170, 40, 40}, "X", "B", {}, QColor(0xe6, 0xb4, 0x22)},
    {Shape::Face, {352, 90, 40, 40}, "A", "X", {}, QColor(0x3c, 0x78, 0xd8)},
    {Shape::Face, {312, 130, 40, 40}, "S", "Y", {}, QColor(0x3c, 0xa8, 0x5a)},
    {Shape::Shoulder, {36, 8, 116, 34}, "Q", "L", {}, {}},
    {Shape::Shoulder, {328, 8, 116, 34}, "W", "R", {}, {}},
    {Shape::Pill, {252, 64, 44, 20}, "RETURN", "START", {}, {}},
    {Shape::Pill, {184, 64, 44, 20}, "BACKSPACE", "SELECT", {}, {}},
    {Shape::Trackpad, {204, 100, 96, 120}, "", "TRACKPAD", {}, {}},
};

// A stick over four zones of the table, by index: up, down, left, right.
struct Stick {
    // Positions in the design's zone table, counted from 0, which StickMarks writes out as they
    // stand. Inserting or moving a row ahead of a stick's arms means changing these numbers too.
    int buttons[4];
    // The arms' rectangles follow from centre and radius but are typed in by hand. The left
    // stick's circle spans x 38 to 150, so a grid cell is about 37.3 wide, and arms 38 wide start
    // at 38, 75 and 112. Moving a stick means moving its four arms as well.
    QPoint centre;
    int radius;
    const char* label;
};

// The same four colours as the face buttons of defaultZones, but on other letters: A is red there
// and green here. controllerZones copies them as it is built, so they have to be defined above it.
const QColor green(0x3c, 0xa8, 0x5a);
const QColor red(0xd8, 0x3c, 0x3c);
const QColor blue(0x3c, 0x78, 0xd8);
const QColor yellow(0xe6, 0xb4, 0x22);

// A phone held sideways, laid out as the controller it stands for: the left stick above the
// D-pad under the left thumb, the face buttons above the right stick under the right one. A stick's
// zones are the middle cells of a 3 by 3 grid over its circle, so that to a client that knows no
// sticks they are four buttons where the thumb pushes.
const Zone controllerZones[] = {
    {Shape::StickArm, {75, 84, 38, 38}, "PAD_LS_UP", "", {0, -1}, {}},
    {Shape::StickArm, {75, 158, 38, 38}, "PAD_LS_DOWN", "", {0, 1}, {}},
    {Shape::StickArm, {38, 121, 38, 38}, "PAD_LS_LEFT", "", {-1, 0}, {}},
    {Shape::StickArm, {112, 121, 38, 38}, "PAD_LS_RIGHT", "", {1, 0}, {}},
    {Shape::StickArm, {301, 210, 36, 36}, "PAD_RS_UP", "", {0, -1}, {}},
    {Shape::StickArm, {301, 280, 36, 36}, "PAD_RS_DOWN", "", {0, 1}, {}},
    {Shape::StickArm, {266, 245, 36, 36}, "PAD_RS_LEFT", "", {-1, 0}, {}},
    {Shape::StickArm, {336, 245, 36, 36}, "PAD_RS_RIGHT", "", {1, 0}, {}},
    {Shape::DPadArm, {155, 205, 26, 26}, "PAD_UP", "", {0, -1}, {}},
    {Shape::DPadDiagonal, {182, 214, 26, 26}, "PAD_UP,PAD_RIGHT", "", {1, -1}, {}},
    {Shape::DPadArm, {191, 241, 26, 26}, "PAD_RIGHT", "", {1, 0}, {}},
    {Shape::DPadDiagonal, {182, 268, 26, 26}, "PAD_DOWN,PAD_RIGHT", "", {1, 1}, {}},
    {Shape::DPadArm, {155, 277, 26, 26}, "PAD_DOWN", "", {0, 1}, {}},
    {Shape::DPadDiagonal, {128, 268, 26, 26}, "PAD_DOWN,PAD_LEFT", "", {-1, 1}, {}},
    {Shape::DPadArm, {119, 241, 26, 26}, "PAD_LEFT", "", {-1, 0}, {}},
    {Shape::DPadDiagonal, {128, 214, 26, 26}, "PAD_UP,PAD_LEFT", "", {-1, -1}, {}},
    {Shape::Face, {386, 158, 38, 38}, "PAD_A", "A", {}, green},
    {Shape::Face, {424, 120, 38, 38}, "PAD_B", "B", {}, red},
    {Shape::Face, {348, 120, 38, 38}, "PAD_X", "X", {}, blue},
    {Shape::Face, {386, 82, 38, 38}, "PAD_Y", "Y", {}, yellow},
    {Shape::Shoulder, {100, 6, 86, 32}, "PAD_LB", "LB", {}, {}},
    {Shape::Shoulder, {294, 6, 86, 32}, "PAD_RB", "RB", {}, {}},
    {Shape::Shoulder, {8, 6, 86, 32}, "PAD_LT", "LT", {}, {}},
    {Shape::Shoulder, {386, 6, 86, 32}, "PAD_RT", "RT", {}, {}},
    {Shape::Pill, {168, 92, 44, 20}, "PAD_BACK", "BACK", {}, {}},
    {Shape::Pill, {268, 92, 44, 20}, "PAD_START", "START", {}, {}},
    {Shape::Round, {222, 84, 36, 36}, "PAD_GUIDE", "", {}, {}},
    {Shape::Shoulder, {46, 210, 52, 28}, "PAD_L3", "L3", {}, {}},
    {Shape::Shoulder, {392, 268, 52, 28}, "PAD_R3", "R3", {}, {}},
};

const Stick controllerSticks[] = {
    {{0, 1, 2, 3}, {94, 140}, 56, "L"},
    {{4, 5, 6, 7}, {319, 263}, 53, "R"},
};

// Everything that tells one pad from the other; the drawing and writing functions take it as their
// input. The spans refer to the tables above without copying them, so a table must outlive its
// design, as these static ones do.
struct Design {
    const char* name;
    const char* uuid;
    std::span<const Zone> zones;
    // When this is empty, DrawBody draws the body with grips and main writes no sticks.txt.
    std::span<const Stick> sticks;
    // The motion controller's touchpad, between the sticks and under the middle buttons, as on
    // the controllers that have one; null for none.
    QRect touchpad;
};

const Design defaultDesign{
    "Default Gamepad", "16F628FA-215C-49D8-B651-E3DB524E3A3E", defaultZones, {}, {}};
// The touchpad is kept out of the zone table, so it takes up no button number and is not counted
// in NumButtons.
const Design controllerDesign{"Controller", "4FBB50D4-F805-4DBA-A2F2-5FCE521D5475", controllerZones,
                              controllerSticks, QRect(170, 128, 160, 66)};

const QColor background(0x1e, 0x22, 0x2a);
const QColor bodyLight(0xe4, 0xe6, 0xea);
const QColor bodyDark(0xb4, 0xb8, 0xc0);
const QColor control(0x3a, 0x3e, 0x48);
const QColor markings(0x6a, 0x70, 0x7c);

// Sizes are in pixels rather than points, so the lettering keeps its proportion to the zones
// whatever the screen resolution. Where DejaVu Sans is missing, Qt substitutes another family and
// the labels look different.
QFont LabelFont(int pixelSize) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// The tip lies length ahead of centre and the base 0.6 of it behind, with corners 0.9 of it to
// either side: a stick's arrow of length 5 reaches 5 forward, 3 back and 4.5 sideways. Only the
// direction's angle counts, so diagonals come out no larger than arms, but it must not be zero.
QPainterPath Arrow(QPointF centre, QPoint direction, qreal length) {
    QLineF axis(QPointF(0, 0), QPointF(direction));
    axis.setLength(length);
    const QPointF tip = centre + axis.p2();
    QLineF side = axis.normalVector();
    side.setLength(length * 0.9);
    QPainterPath arrow;
    arrow.moveTo(tip);
    arrow.lineTo(centre - axis.p2() * 0.6 + side.p2());
    arrow.lineTo(centre - axis.p2() * 0.6 - side.p2());
    arrow.closeSubpath();
    return arrow;
}

void DrawBody(QPainter& painter, const Design& design) {
    QPainterPath body;
    // Having sticks is what selects the outline. The plain slab starts at y 44, which leaves the
    // top row of shoulder zones, y 6 to 38, on the background above it, whereas the gripped body
    // starts at y 30 and reaches under its shoulder zones.
    if (design.sticks.empty()) {
        body.addRoundedRect(QRectF(16, 30, 448, 232), 60, 60);
        body.addEllipse(QRectF(18, 150, 150, 162));
        body.addEllipse(QRectF(312, 150, 150, 162));
    } else {
        body.addRoundedRect(QRectF(4, 44, 472, 272), 56, 56);
    }
    // This matters for the gripped body, whose overlapping parts would show holes under the
    // default odd-even rule. It must be set before simplified() merges the parts into one outline.
    body.setFillRule(Qt::WindingFill);
    body = body.simplified();

    QLinearGradient shade(0, 30, 0, 310);
    shade.setColorAt(0, bodyLight);
    shade.setColorAt(1, bodyDark);
    painter.setPen(QPen(QColor(0x8a, 0x8e, 0x98), 3));
    painter.setBrush(shade);
    painter.drawPath(body);
}

void DrawDPad(QPainter& painter, const Design& design) {
    QRect ring;
    for (const Zone& zone : design.zones) {
        if (zone.shape == Shape::DPadArm || zone.shape == Shape::DPadDiagonal) {
            // The ring is measured from the zones, so the disc follows them when they move. The
            // controller's give a square of 98 at (119, 205), hence centre (168, 254) and radius
            // 49. The design must have d-pad zones, and their ring must be square, since the
            // radius comes from the width alone.
            ring = ring.united(zone.rect);
        }
    }
    // QRectF halves the width exactly. QRect::center() works from an integer right edge that is
    // one less than x plus width, and would land at (167, 253).
    const QPointF centre = QRectF(ring).center();
    const qreal radius = ring.width() / 2.0;
    QRadialGradient well(centre, radius + 8);
    well.setColorAt(0, bodyDark);
    well.setColorAt(1, bodyLight.darker(108));
    painter.setPen(QPen(markings, 1.5));
    painter.setBrush(well);
    painter.drawEllipse(centre, radius + 6, radius + 6);

    // Moving the gradient's centre up and left by a quarter of the radius makes the disc look lit
    // from that side. The disc ends 7 pixels inside the well, which stays visible as a rim.
    QRadialGradient disc(centre - QPointF(radius / 4, radius / 4), radius * 1.3);
    disc.setColorAt(0, control.lighter(125));
    disc.setColorAt(1, control.darker(110));
    painter.setPen(QPen(control.darker(130), 2));
    painter.setBrush(disc);
    painter.drawEllipse(centre, radius - 1, radius - 1);

    // The thumb rests in the dimple; no zone lies under it.
    painter.setPen(QPen(control.darker(140), 1.5));
    painter.setBrush(control.darker(115));
    painter.drawEllipse(centre, radius / 4, radius / 4);
}

// A well with arrows at its rim and the knob at rest; the page draws the knob where the thumb
// pushes it.
// A trackpad zone or a touchpad: a dark rounded pane, labelled at its bottom.
void DrawPadArea(QPainter& painter, const QRectF& rect, const char* label) {
    QLinearGradient shade(rect.topLeft(), rect.bottomLeft());
    shade.setColorAt(0, QColor(0x4a, 0x4f, 0x5a));
    shade.setColorAt(1, control);
    painter.setPen(QPen(control.darker(140), 2));
    painter.setBrush(shade);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 12, 12);
    painter.setPen(markings.lighter(130));
    painter.setFont(LabelFont(10));
    // The text box ends 8 pixels above the pane's bottom edge, which keeps the label clear of the
    // outline.
    painter.drawText(rect.adjusted(0, 0, 0, -8), Qt::AlignHCenter | Qt::AlignBottom, label);
}

// All sizes derive from the stick's radius. For the left stick, 56, the knob has radius 30.8 and
// the ring on it about 21.6.
void DrawStick(QPainter& painter, const Stick& stick) {
    const QPointF centre(stick.centre);
    const qreal radius = stick.radius;
    QRadialGradient well(centre, radius);
    well.setColorAt(0, control.darker(125));
    well.setColorAt(1, control.lighter(110));
    painter.setPen(QPen(markings, 1.5));
    painter.setBrush(well);
    painter.drawEllipse(centre, radius, radius);
    for (QPoint direction : {QPoint(0, -1), QPoint(0, 1), QPoint(-1, 0), QPoint(1, 0)}) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(markings.lighter(140));
        // The direction is a unit vector, so it can be scaled straight to a distance. At radius 56
        // the arrow is centred 47 from the middle and its tip reaches 52, which leaves it between
        // the knob and the rim.
        painter.drawPath(Arrow(centre + QPointF(direction) * (radius - 9), direction, 5));
    }
    const qreal knob = radius * 0.55;
    QRadialGradient shine(centre - QPointF(knob / 3, knob / 3), knob * 1.4);
    shine.setColorAt(0, control.lighter(160));
    shine.setColorAt(1, control);
    painter.setPen(QPen(control.darker(150), 2));
    painter.setBrush(shine);
    painter.drawEllipse(centre, knob, knob);
    painter.setPen(QPen(control.lighter(200), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, knob * 0.7, knob * 0.7);
    painter.setPen(bodyLight);
    painter.setFont(LabelFont(16));
    painter.drawText(QRectF(centre - QPointF(knob, knob), centre + QPointF(knob, knob)),
                     Qt::AlignCenter, stick.label);
}

void DrawZone(QPainter& painter, const Zone& zone) {
    const QRectF rect(zone.rect);
    switch (zone.shape) {
    case Shape::DPadArm:
        painter.setPen(Qt::NoPen);
        painter.setBrush(bodyLight);
        painter.drawPath(Arrow(rect.center(), zone.direction, 9));
        break;
    case Shape::DPadDiagonal:
        painter.setPen(Qt::NoPen);
        painter.setBrush(markings.lighter(125));
        painter.drawPath(Arrow(rect.center(), zone.direction, 7));
        break;
    case Shape::Face: {
        QRadialGradient shine(rect.center() - QPointF(6, 6), rect.width() / 1.6);
        shine.setColorAt(0, zone.colour.lighter(135));
        shine.setColorAt(1, zone.colour.darker(115));
        painter.setPen(QPen(zone.colour.darker(160), 2));
        painter.setBrush(shine);
        // The outline's 2 pixel pen is centred on the edge; the inset of 1 keeps it from spilling
        // over the zone.
        painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
        painter.setPen(Qt::white);
        painter.setFont(LabelFont(18));
        painter.drawText(rect, Qt::AlignCenter, zone.label);
        break;
    }
    case Shape::Shoulder:
        painter.setPen(QPen(control.darker(130), 2));
        painter.setBrush(control);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 14, 14);
        painter.setPen(bodyLight);
        painter.setFont(LabelFont(18));
        painter.drawText(rect, Qt::AlignCenter, zone.label);
        break;
    case Shape::Pill:
        painter.setPen(QPen(control.darker(130), 1.5));
        painter.setBrush(control);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 9, 9);
        painter.setPen(markings);
        painter.setFont(LabelFont(9));
        painter.drawText(rect.translated(0, -rect.height()), Qt::AlignCenter, zone.label);
        break;
    // DrawStick has already painted the four arrows, and painting here would go over its work. The
    // zone still gets its Button line from Description.
    case Shape::StickArm:
        break;
    case Shape::Round: {
        QRadialGradient shine(rect.center() - QPointF(5, 5), rect.width() / 1.5);
        shine.setColorAt(0, QColor(0x9a, 0xd8, 0x8a));
        shine.setColorAt(1, QColor(0x2e, 0x8a, 0x3c));
        painter.setPen(QPen(control.darker(130), 2));
        painter.setBrush(shine);
        painter.drawEllipse(rect.adjusted(1, 1, -1, -1));
        painter.setPen(QPen(Qt::white, 2.5));
        painter.setBrush(Qt::NoBrush);
        // An inset of 9 on each side turns the 36 pixel zone into an 18 pixel ring, which takes
        // the place of a label.
        painter.drawEllipse(rect.adjusted(9, 9, -9, -9));
        break;
    }
    case Shape::Trackpad:
        DrawPadArea(painter, rect, zone.label);
        break;
    }
}

QImage DrawPad(const Design& design) {
    QImage picture(padWidth, padHeight, QImage::Format_ARGB32);
    picture.fill(background);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Later calls paint over earlier ones. DrawDPad has to precede the zones because DrawZone puts
    // the d-pad arrows on its disc, and the body has to come first because the controls lie on it.
    DrawBody(painter, design);
    DrawDPad(painter, design);
    for (const Stick& stick : design.sticks) {
        DrawStick(painter, stick);
    }
    if (!design.touchpad.isNull()) {
        DrawPadArea(painter, QRectF(design.touchpad), "TOUCHPAD");
    }
    for (const Zone& zone : design.zones) {
        DrawZone(painter, zone);
    }
    return picture;
}

QString Description(const Design& design) {
    QString text;
    QTextStream out(&text);
    out << "Tag: GP11\n"
        << "Name: " << design.name << "\n"
        << "UUID: " << design.uuid << "\n"
        << "Image: " << imageName << "\n"
        << "NumButtons: " << design.zones.size() << "\n";
    for (const Zone& zone : design.zones) {
        const QRect& r = zone.rect;
        // Zones are written in table order, so a zone's line number among them is its index. The
        // right and bottom values lie just past the zone: the controller's first row, 38 by 38 at
        // (75, 84), becomes "Button: 75,84,113,122;;PAD_LS_UP".
        out << (zone.shape == Shape::Trackpad ? "Trackpad: " : "Button: ") << r.x() << "," << r.y()
            << "," << r.x() + r.width() << "," << r.y() + r.height();
        if (*zone.keys != '\0') {
            out << ";;" << zone.keys;
        }
        out << "\n";
    }
    return text;
}

QString StickMarks(const Design& design) {
    QString text;
    QTextStream out(&text);
    for (const Stick& stick : design.sticks) {
        // The binding fixes the order of the four indexes, which must match the order in the table
        // of sticks. The left stick becomes "Stick: 0,1,2,3;94,140,56"; its label serves the
        // picture alone and is not written.
        const auto& [up, down, left, right] = stick.buttons;
        out << "Stick: " << up << "," << down << "," << left << "," << right << ";"
            << stick.centre.x() << "," << stick.centre.y() << "," << stick.radius << "\n";
    }
    return text;
}

QString TouchpadMark(const Design& design) {
    const QRect& r = design.touchpad;
    // Written as corners like the zones, not as width and height: 160 by 66 at (170, 128) gives
    // "Touchpad: 170,128,330,194". A null touchpad would give a line of zeros, so main checks for
    // one first.
    return QString("Touchpad: %1,%2,%3,%4\n")
        .arg(r.x())
        .arg(r.y())
        .arg(r.x() + r.width())
        .arg(r.y() + r.height());
}

bool WriteText(const QDir& folder, const char* name, const QString& text) {
    QFile file(folder.filePath(name));
    // Opening for writing alone empties an existing file. QFile buffers what it is given, so a
    // full disk may show only at flush(); the destructor would flush too, but could not report the
    // failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toLatin1()) < 0 || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", name);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // This has to happen before the application object exists, because its constructor loads the
    // platform plugin. An empty variable counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    // The arguments are read after Qt has removed its own options. With a wrong count the name
    // stays empty, which matches neither design and so leads to the usage message without touching
    // argv[1].
    const QString which = argc == 3 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which != "default" && which != "controller") {
        std::fprintf(stderr, "usage: %s default|controller output-folder\n", argv[0]);
        return 2;
    }
    // The check above leaves just two names, so whatever is not "default" is the controller.
    const Design& design = which == "default" ? defaultDesign : controllerDesign;
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    if (!DrawPad(design).save(folder.filePath(imageName), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", imageName);
        return 1;
    }
    // Writing stops at the first failure, and files already written stay in place. The default
    // design writes gamepad.txt alone, while the controller adds the other two. A sticks.txt or
    // touchpad.txt left in the folder by an earlier run is not removed.
    if (!WriteText(folder, "gamepad.txt", Description(design)) ||
        (!design.sticks.empty() && !WriteText(folder, "sticks.txt", StickMarks(design))) ||
        (!design.touchpad.isNull() && !WriteText(folder, "touchpad.txt", TouchpadMark(design)))) {
        // WriteText has already named the file that failed, so no message is needed here.
        return 1;
    }
    return 0;
}
