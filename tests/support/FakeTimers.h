// Inactivity timers that a test moves on itself, so a time-out is a step of the test rather
// than a wait on the wall clock.
#pragma once

#include "UrlDownload.h"

#include <algorithm>
#include <memory>
#include <vector>

class TFakeTimers {
public:
    // The maker to give a component; the timers it makes stay known here while they live.
    TInactivityTimerMaker Maker() {
        return [list = FList, restarts = FRestarts](int32_t, std::function<void()> onTimeOut) {
            return std::unique_ptr<TInactivityTimer>(
                new TTimer(list, restarts, std::move(onTimeOut)));
        };
    }
    // A period passes for every running timer: each fires once.
    void Elapse() {
        const std::vector<TTimer*> running = *FList;
        for (TTimer* t : running)
            if (std::find(FList->begin(), FList->end(), t) != FList->end() && t->Running) {
                t->Running = false;
                t->OnTimeOut();
            }
    }
    // How often the timers were started or restarted, all together.
    int Restarts() const { return *FRestarts; }

private:
    struct TTimer;
    using TList = std::vector<TTimer*>;
    struct TTimer final : TInactivityTimer {
        TTimer(std::shared_ptr<TList> list, std::shared_ptr<int> restarts,
               std::function<void()> onTimeOut)
            : List(std::move(list)), Restarts(std::move(restarts)),
              OnTimeOut(std::move(onTimeOut)) {
            List->push_back(this);
        }
        ~TTimer() override {
            List->erase(std::remove(List->begin(), List->end(), this), List->end());
        }
        void Restart() override {
            Running = true;
            ++*Restarts;
        }
        void Stop() override { Running = false; }
        std::shared_ptr<TList> List;
        std::shared_ptr<int> Restarts;
        std::function<void()> OnTimeOut;
        bool Running = false;
    };
    std::shared_ptr<TList> FList = std::make_shared<TList>();
    std::shared_ptr<int> FRestarts = std::make_shared<int>(0);
};
