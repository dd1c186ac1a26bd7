# How the desktop tests share the machine, by GoogleTest suite; gtest_register.cmake reads this after each link
# of the desktop test program, with X_SESSIONS, the number of session slots in CTest's resource file.
#
# Every desktop test program starts an X server of its own, so the tests cannot see each other; the slots only
# keep them from starving each other of processor time:
#   - a test that starts the program or web views (a window manager, web processes rendering in software) holds
#     one slot;
#   - a new user's walk-through (the program with its popover, HUD and preferences, each step waiting for the
#     window to show its content) holds two, so at most one other session runs beside it: three of them side
#     by side on a loaded machine left the HUD unpainted past its limit;
#   - a test that reads the frames the web views paint within a time limit (the popover's and the HUD's cards,
#     shadows and notch) holds every slot, so it runs beside no other such session: beside them, on a loaded
#     machine, these tests have missed their frames;
#   - a test with only its X server and small X clients (clipboard, key grabs, the main loop) holds none and runs
#     like any other test.
# The key table's cases are one process per suite: each case takes a fraction of a second, and starting a test
# process (and an X server) for each was most of their time. A failing case still names itself in the output.
# A suite named nowhere here holds one slot: the safe default for a new one.
function(tarnwick_suite_rules suite per_suite properties)
  set(one_per_suite FALSE)
  set(slots 1)
  if(X_SESSIONS GREATER 1)
    set(walk_through_slots 2)
  else()
    set(walk_through_slots 1)
  endif()
  # The desktop tier is the run's longest, so its tests start first (CTest runs the costliest first): the
  # walk-throughs, the longest chain, then the other sessions. The tests that hold every slot come after all
  # those have started, so they run one after another at the end, when the other tiers are mostly done and the
  # machine is quieter. An explicit COST also keeps CTest from ordering them by the times it learnt earlier.
  set(cost 100)
  if(suite MATCHES "^Table/")
    set(one_per_suite TRUE)
    set(slots 0)
  elseif(suite MATCHES "^(GtkClipboardTest|ShortcutService|PostTask)$")
    set(slots 0)
  elseif(suite MATCHES
         "^(HudOnTheDesktop|Compositor/(HudOverAFullScreenWindow|HudWhileACompositorComesAndGoes)|Desktops/(PopoverOnEveryDesktop|PopoverWhileACompositorComesAndGoes)|TrayEnds/NotchAtTheTraysEnd)$")
    set(slots ${X_SESSIONS})
    set(cost 90)
  elseif(suite STREQUAL "NewUser")
    set(slots ${walk_through_slots})
    set(cost 110)
  endif()
  if(slots GREATER 0)
    set(${properties} RESOURCE_GROUPS x_session:${slots} COST ${cost} PARENT_SCOPE)
  else()
    set(${properties} "" PARENT_SCOPE)
  endif()
  set(${per_suite} ${one_per_suite} PARENT_SCOPE)
endfunction()
