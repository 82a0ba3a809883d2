// The cost of the eyes' two recurring jobs on Qt's offscreen platform: one timer tick (with the
// pointer still and with it moving) and one full repaint; and of building the window shape.
// Run without QT_SCALE_FACTOR, it times the tick and the repaint once more at scale 2, where the
// same window holds four times the pixels.

#include "Eyes.h"
#include "PaintCountingEyes.h"
#include "Windows.h"

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

// A 150 x 100 window with one control filling it, as the program shows it, ticking only when
// the benchmark says so.
struct TScene {
    QWidget Host;
    TPaintCountingEyes* Eyes;
    explicit TScene(QSize size = {150, 100})
    {
        Eyes = new TPaintCountingEyes(&Host);
        Eyes->SetAlign(alClient);
        Eyes->SetRefreshRate(0);
        Host.setGeometry(QRect(QPoint(300, 200), size));
        Host.show();
        Expose(Host);
    }
    // Which scale the numbers belong to, and the picture's size in device pixels.
    void Label(benchmark::State& state) const
    {
        state.SetLabel(QStringLiteral("scale %1, %2x%3 px")
                           .arg(Host.devicePixelRatio())
                           .arg(Eyes->Width())
                           .arg(Eyes->Height())
                           .toStdString());
    }
    static void Expose(QWidget& host)
    {
        while (!host.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        Flush();
    }
    // Runs what a tick or an Invalidate left in the queue: the flush of the surface, then the
    // paint request.
    static void Flush()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
    }
};

void TickStillPointer(benchmark::State& state)
{
    TScene scene;
    QCursor::setPos(900, 250);
    scene.Eyes->DoTimer(nullptr);
    TScene::Flush();
    const long before = scene.Eyes->Requests;
    for (auto _ : state) {
        scene.Eyes->DoTimer(nullptr);
        TScene::Flush();
    }
    state.counters["requests/tick"] = double(scene.Eyes->Requests - before) / double(state.iterations());
    scene.Label(state);
}
BENCHMARK(TickStillPointer);

void TickMovingPointer(benchmark::State& state)
{
    TScene scene;
    int step = 0;
    const long before = scene.Eyes->Requests;
    for (auto _ : state) {
        ++step;
        QCursor::setPos(300 + (step % 2) * 150, 150 + (step % 3) * 100);
        scene.Eyes->DoTimer(nullptr);
        TScene::Flush();
    }
    state.counters["requests/tick"] = double(scene.Eyes->Requests - before) / double(state.iterations());
    scene.Label(state);
}
BENCHMARK(TickMovingPointer);

// Paint runs through a paint request, as in the program: erase, compose off-screen, copy.
void Paint(benchmark::State& state)
{
    TScene scene(QSize(int(state.range(0)), int(state.range(0) * 2 / 3)));
    const long before = scene.Eyes->Paints;
    for (auto _ : state) {
        scene.Eyes->Invalidate();
        TScene::Flush();
    }
    if (scene.Eyes->Paints - before != state.iterations())
        state.SkipWithError("not every iteration painted");
    scene.Label(state);
}
BENCHMARK(Paint)->Arg(150)->Arg(600);

void WindowShape(benchmark::State& state)
{
    const int width = int(state.range(0));
    const TEyeLayout layout = ComputeLayout(width, width * 2 / 3, 0.05, 0.1, 0.1);
    const auto boxes = ShapeEllipses(layout);
    for (auto _ : state) {
        HRGN left = CreateEllipticRgn(boxes[0].Left, boxes[0].Top, boxes[0].Right, boxes[0].Bottom);
        const HRGN right = CreateEllipticRgn(boxes[1].Left, boxes[1].Top, boxes[1].Right, boxes[1].Bottom);
        CombineRgn(left, left, right, RGN_XOR);
        benchmark::DoNotOptimize(left.rectCount());
    }
}
BENCHMARK(WindowShape)->Arg(150)->Arg(1500)->Arg(12000);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool scaled = !qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!scaled) {
        // The scale is fixed when the application starts: scale 2 needs a process of its own.
        QProcess twice;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        twice.setProcessEnvironment(environment);
        twice.setProcessChannelMode(QProcess::ForwardedChannels);
        twice.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=Tick|Paint/150")});
        twice.waitForFinished(-1);
    }
    return 0;
}
