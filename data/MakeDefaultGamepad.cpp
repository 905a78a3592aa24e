// Draws the built-in gamepad's picture and writes its gamepad.txt from one table of zones,
// so that the tap zones always lie where the picture shows the controls.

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

namespace {

// The zone rectangles and the coordinates in DrawBody are pixels of this 480 by 320 picture.
// Changing the size here crops or pads the drawing but scales nothing.
constexpr int padWidth = 480;
constexpr int padHeight = 320;
constexpr const char* imageName = "pad.png";

// DrawZone picks its drawing by shape. The two d-pad shapes also make up the ring that DrawDPad
// measures, and Trackpad changes the keyword that Description writes.
enum class Shape { DPadArm, DPadDiagonal, Face, Shoulder, Pill, Trackpad };

struct Zone {
    Shape shape;
    QRect rect;
    // Holds two names separated by a comma on the diagonals. Description reads the first character
    // unchecked, so a zone without keys needs an empty string, not null.
    const char* keys;
    const char* label;
    // Arm and diagonal zones: the direction of their arrow in pad coordinates.
    QPoint direction;
    QColor colour;
};

// The index order is the button numbering that DS2Key commands rely on. The d-pad's eight
// zones sit on a ring rather than a grid, so that an arm's caption never shares a line with
// its diagonal neighbours' and "Show keys" stays readable with the longest names.
const Zone zones[] = {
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

const QColor background(0x1e, 0x22, 0x2a);
const QColor bodyLight(0xe4, 0xe6, 0xea);
const QColor bodyDark(0xb4, 0xb8, 0xc0);
const QColor control(0x3a, 0x3e, 0x48);
const QColor markings(0x6a, 0x70, 0x7c);

QFont LabelFont(int pixelSize) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// Builds a triangle with its tip ahead of centre and its base behind it. setLength evens out the
// diagonals, whose raw direction is longer than an arm's. For the UP arm, centre (108, 88) and
// length 9 give a tip at (108, 79) and base corners at y 93.4, 8.1 to either side. The direction
// must not be zero, as a null line cannot be given a length.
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

void DrawBody(QPainter& painter) {
    QPainterPath body;
    body.addRoundedRect(QRectF(16, 30, 448, 232), 60, 60);
    body.addEllipse(QRectF(18, 150, 150, 162));
    body.addEllipse(QRectF(312, 150, 150, 162));
    // The grips overlap the slab, and the default odd-even rule would turn the overlaps into
    // holes. simplified() then merges the three shapes, so that the pen follows just the outer
    // outline.
    body.setFillRule(Qt::WindingFill);
    body = body.simplified();

    QLinearGradient shade(0, 30, 0, 310);
    shade.setColorAt(0, bodyLight);
    shade.setColorAt(1, bodyDark);
    painter.setPen(QPen(QColor(0x8a, 0x8e, 0x98), 3));
    painter.setBrush(shade);
    painter.drawPath(body);
}

void DrawDPad(QPainter& painter) {
    QRect ring;
    for (const Zone& zone : zones) {
        if (zone.shape == Shape::DPadArm || zone.shape == Shape::DPadDiagonal) {
            // A null QRect united with another yields the other, so the first d-pad zone starts
            // the ring. The table gives a square of 164 at (26, 68), hence centre (108, 150) and
            // radius 82.
            ring = ring.united(zone.rect);
        }
    }
    const QPointF centre = QRectF(ring).center();
    const qreal radius = ring.width() / 2.0;
    QRadialGradient well(centre, radius + 8);
    well.setColorAt(0, bodyDark);
    well.setColorAt(1, bodyLight.darker(108));
    painter.setPen(QPen(markings, 1.5));
    painter.setBrush(well);
    painter.drawEllipse(centre, radius + 6, radius + 6);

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

// Pen, brush and font stay set on the painter from one zone to the next, so each case sets what it
// uses before it draws.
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
        // The 2 pixel pen straddles the edge, so the ellipse is inset by 1 to keep its outline
        // within the tap zone.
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
        // The caption goes in a box of the same size right above the pill: START at y 64 to 84 is
        // labelled at y 44 to 64. It lies on the light body there, so it takes the darker markings
        // colour.
        painter.drawText(rect.translated(0, -rect.height()), Qt::AlignCenter, zone.label);
        break;
    case Shape::Trackpad: {
        QLinearGradient shade(rect.topLeft(), rect.bottomLeft());
        shade.setColorAt(0, QColor(0x4a, 0x4f, 0x5a));
        shade.setColorAt(1, control);
        painter.setPen(QPen(control.darker(140), 2));
        painter.setBrush(shade);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 12, 12);
        painter.setPen(markings.lighter(130));
        painter.setFont(LabelFont(10));
        painter.drawText(rect.adjusted(0, 0, 0, -8), Qt::AlignHCenter | Qt::AlignBottom,
                         zone.label);
        break;
    }
    }
}

QImage DrawPad() {
    QImage picture(padWidth, padHeight, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill has to come before any painting.
    picture.fill(background);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Later calls paint over earlier ones: the zones come last because the d-pad arrows lie on the
    // disc that DrawDPad paints.
    DrawBody(painter);
    DrawDPad(painter);
    for (const Zone& zone : zones) {
        DrawZone(painter, zone);
    }
    return picture;
}

QString Description() {
    QString text;
    QTextStream out(&text);
    // NumButtons counts the whole table, trackpad included, which makes 17.
    out << "Tag: GP11\n"
        << "Name: Default Gamepad\n"
        << "UUID: 16F628FA-215C-49D8-B651-E3DB524E3A3E\n"
        << "Image: " << imageName << "\n"
        << "NumButtons: " << std::size(zones) << "\n";
    for (const Zone& zone : zones) {
        const QRect& r = zone.rect;
        // Corners are written as left, top, right, bottom, the last two just past the zone;
        // QRect::right() would give one less. The first row becomes "Button: 88,68,128,108;;UP",
        // and the trackpad, having no keys, ends after its corners.
        out << (zone.shape == Shape::Trackpad ? "Trackpad: " : "Button: ") << r.x() << "," << r.y()
            << "," << r.x() + r.width() << "," << r.y() + r.height();
        if (*zone.keys != '\0') {
            out << ";;" << zone.keys;
        }
        out << "\n";
    }
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform plugin while the application object is built, so the default must be
    // set before that. The offscreen platform needs no display; a platform chosen by the caller is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    // QGuiApplication has already taken out the options Qt itself understands, so argc counts this
    // program's own.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Saving does not create the folder, so a missing one ends here with status 1.
    if (!DrawPad().save(folder.filePath(imageName), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", imageName);
        return 1;
    }
    QFile description(folder.filePath("gamepad.txt"));
    if (!description.open(QIODevice::WriteOnly) ||
        description.write(Description().toLatin1()) < 0 || !description.flush()) {
        std::fprintf(stderr, "cannot write gamepad.txt\n");
        return 1;
    }
    return 0;
}
