// The cost of the eyes' two recurring jobs on Qt's offscreen platform: one timer tick (with the
// pointer still and with it moving) and one full repaint; and of building the window shape.

#include "Eyes.h"
#include "PaintCountingEyes.h"
#include "Windows.h"

#include <QApplication>
#include <QCursor>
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
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
