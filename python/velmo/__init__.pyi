from os import PathLike
from typing import Any, Dict, Iterable, Iterator, Optional, Union

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Fields = Union[None, str, Iterable[str]]

SCHEMA: Dict[str, Any]
__version__: str
DEFAULT_FIELDS: None

def scan(
    paths: Union[_Path, Iterable[_Path]],
    *,
    jobs: Optional[int] = ...,
    fields: _Fields = ...,
    checksum: bool = ...,
    follow: bool = ...,
    images_only: bool = ...,
    verify_signature: bool = ...,
) -> Iterator[Dict[str, Any]]: ...
def scan_lines(
    paths: Union[_Path, Iterable[_Path]],
    *,
    jobs: Optional[int] = ...,
    fields: _Fields = ...,
    checksum: bool = ...,
    follow: bool = ...,
    images_only: bool = ...,
    verify_signature: bool = ...,
) -> Iterator[str]: ...
def scan_bytes(
    data: Union[bytes, bytearray, memoryview],
    name: str = ...,
    *,
    fields: _Fields = ...,
    checksum: bool = ...,
    verify_signature: bool = ...,
) -> Dict[str, Any]: ...
def frame(
    paths: Union[_Path, Iterable[_Path]],
    *,
    table: str = ...,
    fields: _Fields = ...,
    jobs: Optional[int] = ...,
    follow: bool = ...,
    images_only: bool = ...,
    checksum: bool = ...,
    verify_signature: bool = ...,
) -> Any: ...
def read_csv(path: Union[_Path, Any], table: str = ...) -> Any: ...
