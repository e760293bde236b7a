// Submits reports into a queue folder as fast as it can until it is killed; the queue test
// kills it at random moments.
#include "feedback/correction_feedback.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <random>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: feedback_submit_loop QUEUE-FOLDER\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    tarnovel::CorrectionFeedback::Settings settings;
    settings.queueFolder = argv[1];
    tarnovel::CorrectionFeedback feedback(settings);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> noteLength(0, 30'000);
    // Tells the test that start-up is over and the submits begin.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (unsigned n = 0;; ++n) {
        tarnovel::CorrectionRecord record;
        record.id = QUuid::createUuid();
        record.original = "Sto je bilo " + std::to_string(n);
        record.corrected = "Što je bilo " + std::to_string(n);
        record.elapsed = 0.5;
        feedback.remember(record);
        // Long notes make each write take long enough to be cut in the middle.
        const std::string note(noteLength(random), 'n');
        if (auto error = feedback.submit(record, record.original, record.corrected, "s", note)) {
            std::fprintf(stderr, "%s\n", error->localizedDescription().toUtf8().constData());
            return 1;
        }
    }
}
