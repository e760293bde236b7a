# The correction coordinator joins the engine, the model store, diagnostics and reports.
target_link_libraries(tarnovel_workflow PUBLIC tarnovel_engine tarnovel_models tarnovel_app tarnovel_diagnostics
                      tarnovel_feedback)
