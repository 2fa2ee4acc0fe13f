# The places scripts/run.sh runs ze-weather for when it is started without arguments: Bergen has the
# sandbox's gale warning, so the tour's warnings screen has something to show, and Oslo, found at the
# device's default position, is the favourite beside them, leaving the pad's list two rows for its
# editing steps. Source it; it sets the array default_run_places.
default_run_places=(Bergen Narvik)
