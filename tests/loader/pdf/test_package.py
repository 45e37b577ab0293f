import orvant.loader.pdf as pdf


def test_package_exports_its_loaders_in_order():
    assert pdf.__all__ == ["PDFMinerLoader", "PDFMinerWordLoader"]
    for name in pdf.__all__:
        assert getattr(pdf, name).__module__.startswith("orvant.loader.pdf.")
