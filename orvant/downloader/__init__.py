"""Downloaders of web content."""
