// Draws the wizard's pictures and stores them as JPEG files: the 640x480 background (a night
// sky over a tree line) and the two 32x39 figures. Run once by scripts/make-pictures.sh; the
// JPEG files it writes are kept in assets/.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cstdio>

namespace {

// Each layer is painted over the last, in order: sky gradient, stars, moon, then the two tree
// rows. One random generator feeds both the stars and the trees, so a change to the count or order
// of draws moves every later star and tree.
QImage NightSky() {
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0.0, QColor(4, 6, 22));
    sky.setColorAt(0.55, QColor(16, 28, 68));
    sky.setColorAt(0.85, QColor(44, 58, 104));
    p.fillRect(image.rect(), sky);

    // A fixed seed keeps the picture the same on every run.
    QRandomGenerator random(20061213);
    p.setPen(Qt::NoPen);
    // Star centres stay above y = 380. The tree outlines painted afterwards reach as high as 420 -
    // 80 = 340, so they cover any star that falls behind them.
    for (int i = 0; i < 420; ++i) {
        const double x = random.bounded(640.0);
        const double y = random.bounded(380.0);
        // Level runs from 140 to 255, and blue gets 20 more, capped at 255, for a faint blue tint.
        // For example, level 250 gives (250, 250, 255).
        const int level = 140 + random.bounded(116);
        // About 92 draws in 100 give a small star with a radius from 0.6 to 1.3; the rest get the
        // fixed larger radius 1.4.
        const double size = random.bounded(100) < 92 ? 0.6 + random.bounded(0.7) : 1.4;
        p.setBrush(QColor(level, level, qMin(255, level + 20)));
        p.drawEllipse(QPointF(x, y), size, size);
    }

    // The moon with a soft halo.
    QRadialGradient halo(QPointF(548, 78), 60);
    // The halo's alpha falls from 110 at the centre to 0 at radius 60. The solid disc and the two
    // darker craters are then painted over it.
    halo.setColorAt(0.0, QColor(250, 246, 220, 110));
    halo.setColorAt(1.0, QColor(250, 246, 220, 0));
    p.setBrush(halo);
    p.drawEllipse(QPointF(548, 78), 60, 60);
    p.setBrush(QColor(246, 240, 212));
    p.drawEllipse(QPointF(548, 78), 22, 22);
    p.setBrush(QColor(226, 220, 192));
    p.drawEllipse(QPointF(541, 72), 4, 4);
    p.drawEllipse(QPointF(555, 86), 3, 3);

    // Two rows of pines: a lighter far row and a black near row.
    const QColor rows[] = {QColor(12, 20, 34), QColor(2, 4, 8)};
    // The far row is painted first, so the near row, whose base sits 28 pixels lower, covers its
    // foot.
    for (int row = 0; row < 2; ++row) {
        QPainterPath trees;
        const double base = row == 0 ? 420 : 448;
        trees.moveTo(0, 480);
        trees.lineTo(0, base);
        // x runs to 660, past the 640 edge, so the last tree leaves no gap on the right. Each step
        // moves 0.55 to 0.85 of the tree's width, so trees overlap. For example, width 20 puts the
        // peak at x + 10, the foot at x + 20, and the next tree 11 to 17 further on.
        for (double x = 0; x < 660;) {
            const double width = 14 + random.bounded(18.0);
            const double height = (row == 0 ? 40 : 56) + random.bounded(row == 0 ? 40.0 : 60.0);
            trees.lineTo(x + width * 0.5, base - height);
            trees.lineTo(x + width, base);
            x += width * (0.55 + random.bounded(0.3));
        }
        // Closing through the bottom-right corner fills everything below the outline down to the
        // bottom edge.
        trees.lineTo(660, 480);
        trees.closeSubpath();
        p.setBrush(rows[row]);
        p.drawPath(trees);
    }
    return image;
}

// Design A: a small wanderer carrying a lantern.
QImage FigureA() {
    QImage image(32, 39, QImage::Format_RGB32);
    // RGB32 has no alpha and JPEG keeps none, so the figure sits on a flat light grey ground.
    image.fill(QColor(239, 239, 239));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 56, 110));
    QPainterPath cloak;
    cloak.moveTo(13, 9);
    cloak.lineTo(6, 36);
    cloak.lineTo(22, 36);
    cloak.closeSubpath();
    p.drawPath(cloak);
    p.setBrush(QColor(236, 200, 160));
    p.drawEllipse(QPointF(14, 8), 4.5, 4.5);
    p.setBrush(QColor(40, 56, 110));
    QPainterPath hood;
    hood.moveTo(8, 8);
    // The quadratic runs from (8, 8) to (20, 8) with its control point at y = -2, so the hood's
    // top is at 0.25*8 + 0.5*(-2) + 0.25*8 = 3, over the head drawn just before it.
    hood.quadTo(14, -2, 20, 8);
    hood.closeSubpath();
    p.drawPath(hood);
    p.setPen(QPen(QColor(60, 40, 20), 1.2));
    p.drawLine(QPointF(19, 20), QPointF(25, 22));
    p.drawLine(QPointF(25, 22), QPointF(25, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 196, 60));
    p.drawEllipse(QPointF(25, 28), 3, 3.5);
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(8, 36, 5, 2));
    p.drawRect(QRectF(15, 36, 5, 2));
    return image;
}

// Design B: a small owl on a branch.
QImage FigureB() {
    QImage image(32, 39, QImage::Format_RGB32);
    image.fill(QColor(239, 239, 239));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 78, 48));
    p.drawEllipse(QRectF(6, 10, 20, 24));
    QPainterPath ears;
    ears.moveTo(8, 14);
    ears.lineTo(9, 5);
    ears.lineTo(14, 11);
    ears.moveTo(24, 14);
    ears.lineTo(23, 5);
    ears.lineTo(18, 11);
    // The two ear outlines are left open, but filling a path closes each subpath, so each ear is
    // drawn as a triangle.
    p.drawPath(ears);
    p.setBrush(QColor(196, 170, 130));
    p.drawEllipse(QRectF(10, 21, 12, 12));
    p.setBrush(QColor(250, 236, 150));
    p.drawEllipse(QPointF(12, 16), 3.6, 3.6);
    p.drawEllipse(QPointF(20, 16), 3.6, 3.6);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QPointF(12, 16), 1.5, 1.5);
    p.drawEllipse(QPointF(20, 16), 1.5, 1.5);
    p.setBrush(QColor(220, 150, 40));
    QPainterPath beak;
    beak.moveTo(15, 18);
    beak.lineTo(17, 18);
    beak.lineTo(16, 21);
    beak.closeSubpath();
    p.drawPath(beak);
    p.setBrush(QColor(70, 50, 30));
    // The branch spans the full width in rows 34 to 36, just under the body's bottom at y = 34.
    p.drawRect(QRectF(0, 34, 32, 3));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // The exit status is 2 for wrong usage, 1 for a file that cannot be written, and 0 when all
    // three files are saved.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-pictures <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // All three pictures are drawn before any file is written.
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"night-sky.jpg", NightSky()},
        {"figure-a.jpg", FigureA()},
        {"figure-b.jpg", FigureB()},
    };
    for (const auto& picture : pictures) {
        const QString path = folder + "/" + picture.name;
        // JPEG quality is 90. The loop stops at the first failure, and files saved before it stay
        // in the folder.
        if (!picture.image.save(path, "JPG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
