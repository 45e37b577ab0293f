"""A service job that never ends and asks to be polled at once (`Retry-After: 0`), through the
service-backed PDF loaders as a user calls them (default polling). The stand-in runs here on
127.0.0.1 and counts the polls; the load runs in a child under a memory and time bound. The loaders
have no setting for the overall wait, so the child is ended at the time bound, still waiting."""

import time

import pytest

from hostile_harness import resident_allowance, run_code
from tests.loader.pdf.service_standins import (
    ADOBE_ID,
    ADOBE_SECRET,
    KEY,
    LayoutService,
    PDFServicesService,
    write_pdf,
)

NEVER = 10**9  # "running" answers before the job would end


def _timed(answer, times, is_poll):
    def timed(request):
        if is_poll(request):
            times.append(time.monotonic())
        return answer(request)
    return timed


def _layout(times):
    service = LayoutService({}, polls=NEVER)
    service.answer = _timed(service.answer, times, lambda r: r.method == "GET")
    return service


def _extraction(times):
    service = PDFServicesService(b"", polls=NEVER)
    route = "/operation/extractpdf/job-1/status"
    service.api.routes[route] = _timed(service.api.routes[route], times, lambda r: True)
    return service


CASES = {
    "document analysis": (_layout, "from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader\n"
                                   f"result = AzureAIDocumentIntelligenceLoader(URL, {KEY!r}).load(path)\n"),
    "PDF extraction": (_extraction, "from orvant.loader.pdf import AdobePDFExtractLoader\n"
                                    f"result = AdobePDFExtractLoader({ADOBE_ID!r}, {ADOBE_SECRET!r},"
                                    " base_url=URL).load(path)\n"),
}


def polls_allowed(seconds):
    """How many polls fit in `seconds` when the first waits 1 s and each pause is half as long
    again as the one before, up to 15 s."""
    polls, at, pause = 0, 0.0, 1.0
    while at + pause <= seconds:
        at += pause
        polls += 1
        pause = min(pause * 1.5, 15.0)
    return polls


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_job_that_stays_running_is_polled_at_the_floor(name, tmp_path):
    start, call = CASES[name]
    polls = []
    service = start(polls)
    try:
        outcome = run_code(f"URL = {service.url!r}\n" + call, write_pdf(tmp_path / "paper.pdf"),
                           memory_mb=900, seconds=4, ends_at_bound=True)
    finally:
        service.close()
    # Still waiting on the job when ended, after a few polls at least 1 s apart, where the
    # service's Retry-After alone would have allowed thousands.
    assert outcome.status == "running", (outcome.error_type, outcome.message)
    assert 1 <= len(polls) <= polls_allowed(outcome.seconds)
    assert all(later - earlier > 0.95 for earlier, later in zip(polls, polls[1:]))
    assert outcome.peak_mb < resident_allowance(200)
