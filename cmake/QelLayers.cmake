# The system's layers, bottom up, and the folders the code of each may include from: its own and
# those below it. Read by the build (cmake/QelTargets.cmake) and by the include check
# (tests/layers), so both hold the code to one table.
set(QEL_SYSTEM_LAYERS platform support type runtime library node composition)
set(QEL_LAYER_SEES_platform platform)
set(QEL_LAYER_SEES_support support platform)
set(QEL_LAYER_SEES_type type support platform)
set(QEL_LAYER_SEES_runtime runtime support platform)
set(QEL_LAYER_SEES_library library type support platform)
set(QEL_LAYER_SEES_node node library type support platform)
set(QEL_LAYER_SEES_composition composition node library type support platform)
