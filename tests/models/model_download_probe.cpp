// The model store's download as the application runs it, in a process of its own that a test
// can kill: refresh, then download and install. Exits 0 once the model is ready, 1 on a failure.
//
//   model_download_probe APPLICATION_FOLDER URL SHA256 CHECKPOINT_BYTES
#include "models/model_store.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s APPLICATION_FOLDER URL SHA256 CHECKPOINT_BYTES\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    tarnovel::ModelStore::Settings settings;
    settings.locations = tarnovel::ModelLocations{argv[1]};
    settings.downloadURL = argv[2];
    settings.expectedSHA256 = argv[3];
    settings.availableCapacity = [] { return std::optional<std::int64_t>(); };
    settings.transfer.checkpointBytes = std::stoll(argv[4]);
    tarnovel::ModelStore store(settings);
    QObject::connect(&store, &tarnovel::ModelStore::stateChanged, [&](const tarnovel::ModelState& state) {
        if (state.is(tarnovel::ModelState::Kind::ready)) app.exit(0);
        if (state.is(tarnovel::ModelState::Kind::failed)) {
            std::fprintf(stderr, "failed: %s\n", state.description().c_str());
            app.exit(1);
        }
    });
    store.refresh();
    if (store.state().is(tarnovel::ModelState::Kind::ready)) return 0;
    store.startDownloadIfNeeded();
    return app.exec();
}
