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

constexpr int padWidth = 480;
constexpr int padHeight = 320;
constexpr const char* imageName = "pad.png";

enum class Shape { DPadArm, DPadDiagonal, Face, Shoulder, Pill, Trackpad };

struct Zone {
    Shape shape;
    QRect rect;
    const char* keys;
    const char* label;
    // Arm and diagonal zones: the direction of their arrow in pad coordinates.
    QPoint direction;
    QColor colour;
};

// The index order is the button numbering that DS2Key commands rely on.
const Zone zones[] = {
    {Shape::DPadArm, {88, 96, 40, 40}, "UP", "", {0, -1}, {}},
    {Shape::DPadDiagonal, {128, 96, 40, 40}, "UP,RIGHT", "", {1, -1}, {}},
    {Shape::DPadArm, {128, 136, 40, 40}, "RIGHT", "", {1, 0}, {}},
    {Shape::DPadDiagonal, {128, 176, 40, 40}, "DOWN,RIGHT", "", {1, 1}, {}},
    {Shape::DPadArm, {88, 176, 40, 40}, "DOWN", "", {0, 1}, {}},
    {Shape::DPadDiagonal, {48, 176, 40, 40}, "DOWN,LEFT", "", {-1, 1}, {}},
    {Shape::DPadArm, {48, 136, 40, 40}, "LEFT", "", {-1, 0}, {}},
    {Shape::DPadDiagonal, {48, 96, 40, 40}, "UP,LEFT", "", {-1, -1}, {}},
    {Shape::Face, {392, 136, 40, 40}, "Z", "A", {}, QColor(0xd8, 0x3c, 0x3c)},
    {Shape::Face, {352, 176, 40, 40}, "X", "B", {}, QColor(0xe6, 0xb4, 0x22)},
    {Shape::Face, {352, 96, 40, 40}, "A", "X", {}, QColor(0x3c, 0x78, 0xd8)},
    {Shape::Face, {312, 136, 40, 40}, "S", "Y", {}, QColor(0x3c, 0xa8, 0x5a)},
    {Shape::Shoulder, {36, 8, 116, 34}, "Q", "L", {}, {}},
    {Shape::Shoulder, {328, 8, 116, 34}, "W", "R", {}, {}},
    {Shape::Pill, {254, 112, 44, 20}, "RETURN", "START", {}, {}},
    {Shape::Pill, {182, 112, 44, 20}, "BACKSPACE", "SELECT", {}, {}},
    {Shape::Trackpad, {180, 156, 120, 92}, "", "TRACKPAD", {}, {}},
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
    body.setFillRule(Qt::WindingFill);
    body = body.simplified();

    QLinearGradient shade(0, 30, 0, 310);
    shade.setColorAt(0, bodyLight);
    shade.setColorAt(1, bodyDark);
    painter.setPen(QPen(QColor(0x8a, 0x8e, 0x98), 3));
    painter.setBrush(shade);
    painter.drawPath(body);
}

void DrawDPadWell(QPainter& painter) {
    QRect grid;
    for (const Zone& zone : zones) {
        if (zone.shape == Shape::DPadArm || zone.shape == Shape::DPadDiagonal) {
            grid = grid.united(zone.rect);
        }
    }
    const QPointF centre = QRectF(grid).center();
    QRadialGradient well(centre, grid.width() / 2.0);
    well.setColorAt(0, bodyDark);
    well.setColorAt(1, bodyLight.darker(108));
    painter.setPen(QPen(markings, 1.5));
    painter.setBrush(well);
    painter.drawEllipse(centre, grid.width() / 2.0 + 4, grid.height() / 2.0 + 4);

    // The cross covers the four arms and the square between them.
    QPainterPath cross;
    cross.setFillRule(Qt::WindingFill);
    for (const Zone& zone : zones) {
        if (zone.shape == Shape::DPadArm) {
            cross.addRoundedRect(QRectF(zone.rect), 6, 6);
        }
    }
    const QSizeF cell = QRectF(zones[0].rect).size();
    cross.addRect(QRectF(centre - QPointF(cell.width() / 2, cell.height() / 2), cell));
    painter.setPen(QPen(control.darker(130), 2));
    painter.setBrush(control);
    painter.drawPath(cross.simplified());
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
        painter.setBrush(markings);
        painter.drawPath(Arrow(rect.center(), zone.direction, 7));
        break;
    case Shape::Face: {
        QRadialGradient shine(rect.center() - QPointF(6, 6), rect.width() / 1.6);
        shine.setColorAt(0, zone.colour.lighter(135));
        shine.setColorAt(1, zone.colour.darker(115));
        painter.setPen(QPen(zone.colour.darker(160), 2));
        painter.setBrush(shine);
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
    picture.fill(background);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    DrawBody(painter);
    DrawDPadWell(painter);
    for (const Zone& zone : zones) {
        DrawZone(painter, zone);
    }
    return picture;
}

QString Description() {
    QString text;
    QTextStream out(&text);
    out << "Tag: GP11\n"
        << "Name: Default Gamepad\n"
        << "UUID: 16F628FA-215C-49D8-B651-E3DB524E3A3E\n"
        << "Image: " << imageName << "\n"
        << "NumButtons: " << std::size(zones) << "\n";
    for (const Zone& zone : zones) {
        const QRect& r = zone.rect;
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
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
