"""The order in which the engine starts the requests it holds, over many hosts: the highest
priority first, then the host with the fewest downloads in progress, then the host whose last start
is the oldest, so that hosts take turns; a host waiting on its download delay starts again once it
has passed. Requests are handed to a handler of the caller (no download), so the order is the
engine's alone."""

import pytest

from orvant._core.platform import crawl as native


def _dispatched(given, concurrency, per_host, complete, delay=0.0):
    """The hosts of `given` [(host, priority)] in the order the engine starts their requests;
    each finished at once when `complete`, else none (the start stops at the concurrency)."""
    settings = native.EngineSettings()
    settings.concurrent_requests = concurrency
    settings.concurrent_per_domain = per_host
    settings.download_delay = delay
    settings.randomize_delay = False
    settings.retry_enabled = False
    engine = native.Engine(settings)
    for rid, (host, priority) in enumerate(given, 1):
        assert engine.submit(rid, f"http://{host}.test/{rid}", external=True, dont_filter=True,
                             priority=priority) == native.Admission.QUEUED
    order = []
    try:
        while not engine.idle():
            events = engine.poll(200)
            started = [event[1] for event in events if event[0] == native.EventKind.DISPATCH]
            order += started
            if complete:
                for rid in started:
                    engine.external_done(rid, 200, 0.001)
            elif not started:
                break
    finally:
        engine.close()
    return "".join(given[rid - 1][0] for rid in order)


@pytest.mark.parametrize("given, concurrency, per_host, complete, delay, order", [
    # one at a time: hosts take turns, whatever order their requests came in
    ([(h, 0) for h in "aaabbbccc"], 1, 8, True, 0.0, "abcabcabc"),
    ([(h, 0) for h in "abcaaaabbc"], 1, 8, True, 0.0, "abcabcabaa"),
    # a higher priority goes first, on any host
    ([("a", 0), ("a", 0), ("b", 0), ("c", 5), ("b", 9), ("a", -2**63), ("c", 2**63 - 1)], 1, 8, True, 0.0,
     "cbcabaa"),
    # nothing finishes: the host with fewer downloads in progress first, up to the limits
    ([(h, 0) for h in "aaaaaab"], 8, 3, False, 0.0, "abaa"),
    ([(h, 0) for h in "aaaabbbbcc"], 6, 8, False, 0.0, "abcabc"),
    # a host waiting on its delay lets the others go, and starts again once it has passed
    ([(h, 0) for h in "aaabbb"], 8, 8, True, 0.05, "ababab"),
], ids=["turns", "turns-late-hosts", "priority", "fewer-in-progress", "fewer-then-turns", "delay"])
def test_the_engine_starts_requests_in_the_frontiers_order(given, concurrency, per_host, complete, delay, order):
    assert _dispatched(given, concurrency, per_host, complete, delay) == order


def test_ten_thousand_hosts_each_take_their_turn():
    hosts = [f"h{i}" for i in range(10_000)]
    settings = native.EngineSettings()
    settings.concurrent_requests = 1
    settings.retry_enabled = False
    engine = native.Engine(settings)
    for rid in range(1, 2 * len(hosts) + 1):
        engine.submit(rid, f"http://{hosts[(rid - 1) % len(hosts)]}.test/{rid}", external=True, dont_filter=True)
    order = []
    while not engine.idle():
        for event in engine.poll(1000):
            if event[0] == native.EventKind.DISPATCH:
                order.append(event[1])
                engine.external_done(event[1], 200, 0.001)
    engine.close()
    assert order == list(range(1, 2 * len(hosts) + 1))
