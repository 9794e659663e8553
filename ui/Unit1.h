// The program's window: the result field with the Test button, the table of
// reference scores, the real-time warning and the credits.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "bench/series.h"
#include "sys/priority.h"

namespace Ui {
class TForm1;
}

// What the window asks of the rest of the program; a test puts in its own.
struct TForm1Services {
    std::function<std::int32_t()> runSeries = bench::RunSeries;
    std::function<void()> raisePriority = priority::RaisePriority;
    std::function<bool()> callingThreadRunsRealtime = priority::CallingThreadRunsRealtime;
};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(TForm1Services services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

private:
    void FormCreate();
    void Button1Click();
    void AppendCredits();
    void FitLabelsToText();

    std::unique_ptr<Ui::TForm1> ui;
    TForm1Services services;
};
