// zq_fake.h - control of the fake backend, the one tests link.
//
// The fake backend records every message box and every started program, answers boxes
// from a script (or with their default answer), and prints each box to standard error
// as "[box] CAPTION | TEXT" so a test can check the boxes of a child process's exit.
#ifndef ZQ_FAKE_H
#define ZQ_FAKE_H

#include <cstdint>
#include <string>
#include <vector>

struct zq_fake_box {
    std::string text;
    std::string caption;
    uint32_t type;
    int answer;
};

std::vector<zq_fake_box> &zq_fake_boxes();       // every box shown, in order
std::vector<std::string> &zq_fake_started();     // every command line given to zq_win_exec
void zq_fake_push_box_answer(int answer);        // next box answers this (FIFO)
void zq_fake_reset();                            // forget records and scripted answers

#endif
