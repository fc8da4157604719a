// The Windows Runtime interfaces of Windows.UI.Composition, Windows.System's dispatcher queue,
// Windows.Foundation's property values and asynchronous actions, and the effect and geometry
// interop faces, as the composition back end calls them (MinGW-w64 ships none of them). Each
// interface lists every slot of its vtable in the system's order; a slot this program never
// calls keeps its place under a placeholder. Every method has a body answering E_NOTIMPL, so a
// test stand-in overrides only what it answers. Each IID and slot order was checked against two
// published descriptions of the interface; nothing here can run them, so a wrong one shows only
// on Windows, as E_NOINTERFACE or a call landing in the wrong method.
#pragma once

#include <windows.h>

#include <d2d1.h>
#include <inspectable.h>
#include <winstring.h>

#include <cstdint>

namespace platform::windows::abi {

struct Vector2 {
  float x, y;
};
struct Vector3 {
  float x, y, z;
};
struct Color {
  std::uint8_t a, r, g, b;
};
struct TimeSpan {
  std::int64_t duration;  // 100 ns units
};
// IInspectable's own IID (MinGW-w64's libraries lack the symbol).
inline constexpr GUID kIidInspectable{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
enum class AsyncStatus : std::int32_t { started = 0, completed = 1, canceled = 2, error = 3 };
enum class MappingMode : std::int32_t { absolute = 0, relative = 1 };
enum class GraphicsEffectPropertyMapping : std::int32_t { unknown = 0, direct = 1 };

// The bodies answer E_NOTIMPL whatever they are given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define QUILLET_ABI_METHOD(name, ...) \
  virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) { return E_NOTIMPL; }
#define QUILLET_ABI_SLOT(n) \
  virtual HRESULT STDMETHODCALLTYPE unused_##n() { return E_NOTIMPL; }

// Declared ahead: parameters name the exact interface the system takes.
struct IVisual;
struct ICompositionBrush;
struct ICompositionClip;
struct ICompositionGeometry;
struct ICompositionPath;
struct ICompositionShape;
struct ICompositionColorGradientStop;
struct ICompositionAnimation;
struct ICompositionSurface;
struct IGraphicsEffect;
struct IGraphicsEffectSource;
struct IGeometrySource2D;
struct IAsyncAction;

// ---- Windows.UI.Composition.

struct ICompositor : IInspectable {
  static constexpr GUID iid{0xB403CA50, 0x7F8C, 0x4E83, {0x98, 0x5F, 0xCC, 0x45, 0x06, 0x00, 0x36, 0xD8}};
  QUILLET_ABI_SLOT(0)  // CreateColorKeyFrameAnimation
  QUILLET_ABI_SLOT(1)  // CreateColorBrush
  QUILLET_ABI_SLOT(2)  // CreateColorBrushWithColor
  QUILLET_ABI_METHOD(CreateContainerVisual, IInspectable** result)
  QUILLET_ABI_SLOT(4)  // CreateCubicBezierEasingFunction
  QUILLET_ABI_METHOD(CreateEffectFactory, IGraphicsEffect* graph, IInspectable** result)
  QUILLET_ABI_SLOT(6)   // CreateEffectFactoryWithProperties
  QUILLET_ABI_SLOT(7)   // CreateExpressionAnimation
  QUILLET_ABI_SLOT(8)   // CreateExpressionAnimationWithExpression
  QUILLET_ABI_SLOT(9)   // CreateInsetClip
  QUILLET_ABI_SLOT(10)  // CreateInsetClipWithInsets
  QUILLET_ABI_SLOT(11)  // CreateLinearEasingFunction
  QUILLET_ABI_SLOT(12)  // CreatePropertySet
  QUILLET_ABI_SLOT(13)  // CreateQuaternionKeyFrameAnimation
  QUILLET_ABI_METHOD(CreateScalarKeyFrameAnimation, IInspectable** result)
  QUILLET_ABI_SLOT(15)  // CreateScopedBatch
  QUILLET_ABI_METHOD(CreateSpriteVisual, IInspectable** result)
  QUILLET_ABI_METHOD(CreateSurfaceBrush, IInspectable** result)
  QUILLET_ABI_SLOT(18)  // CreateSurfaceBrushWithSurface
  QUILLET_ABI_SLOT(19)  // CreateTargetForCurrentView
  QUILLET_ABI_SLOT(20)  // CreateVector2KeyFrameAnimation
  QUILLET_ABI_SLOT(21)  // CreateVector3KeyFrameAnimation
  QUILLET_ABI_SLOT(22)  // CreateVector4KeyFrameAnimation
  QUILLET_ABI_SLOT(23)  // GetCommitBatch
};

struct ICompositor3 : IInspectable {
  static constexpr GUID iid{0xC9DD8EF0, 0x6EB1, 0x4E3C, {0xA6, 0x58, 0x67, 0x5D, 0x9C, 0x64, 0xD4, 0xAB}};
  QUILLET_ABI_METHOD(CreateHostBackdropBrush, IInspectable** result)
};

struct ICompositor4 : IInspectable {
  static constexpr GUID iid{0xAE47E78A, 0x7910, 0x4425, {0xA4, 0x82, 0xA0, 0x5B, 0x75, 0x8A, 0xDC, 0xE9}};
  QUILLET_ABI_METHOD(CreateColorGradientStop, IInspectable** result)
  QUILLET_ABI_SLOT(1)  // CreateColorGradientStopWithOffsetAndColor
  QUILLET_ABI_METHOD(CreateLinearGradientBrush, IInspectable** result)
  QUILLET_ABI_SLOT(3)  // CreateSpringScalarAnimation
  QUILLET_ABI_SLOT(4)  // CreateSpringVector2Animation
  QUILLET_ABI_SLOT(5)  // CreateSpringVector3Animation
};

struct ICompositor5 : IInspectable {
  static constexpr GUID iid{0x48EA31AD, 0x7FCD, 0x4076, {0xA7, 0x9C, 0x90, 0xCC, 0x4B, 0x85, 0x2C, 0x9B}};
  QUILLET_ABI_SLOT(0)  // get_Comment
  QUILLET_ABI_SLOT(1)  // put_Comment
  QUILLET_ABI_SLOT(2)  // get_GlobalPlaybackRate
  QUILLET_ABI_SLOT(3)  // put_GlobalPlaybackRate
  QUILLET_ABI_SLOT(4)  // CreateBounceScalarAnimation
  QUILLET_ABI_SLOT(5)  // CreateBounceVector2Animation
  QUILLET_ABI_SLOT(6)  // CreateBounceVector3Animation
  QUILLET_ABI_SLOT(7)  // CreateContainerShape
  QUILLET_ABI_SLOT(8)  // CreateEllipseGeometry
  QUILLET_ABI_SLOT(9)  // CreateLineGeometry
  QUILLET_ABI_METHOD(CreatePathGeometry, IInspectable** result)
  QUILLET_ABI_SLOT(11)  // CreatePathGeometryWithPath
  QUILLET_ABI_SLOT(12)  // CreatePathKeyFrameAnimation
  QUILLET_ABI_SLOT(13)  // CreateRectangleGeometry
  QUILLET_ABI_SLOT(14)  // CreateRoundedRectangleGeometry
  QUILLET_ABI_METHOD(CreateShapeVisual, IInspectable** result)
  QUILLET_ABI_METHOD(CreateSpriteShape, IInspectable** result)
  QUILLET_ABI_SLOT(17)  // CreateSpriteShapeWithGeometry
  QUILLET_ABI_SLOT(18)  // CreateViewBox
  QUILLET_ABI_SLOT(19)  // RequestCommitAsync
};

struct ICompositor6 : IInspectable {
  static constexpr GUID iid{0x7A38B2BD, 0xCEC8, 0x4EEB, {0x83, 0x0F, 0xD8, 0xD0, 0x7A, 0xED, 0xEB, 0xC3}};
  QUILLET_ABI_METHOD(CreateGeometricClip, IInspectable** result)
  QUILLET_ABI_SLOT(1)  // CreateGeometricClipWithGeometry
  QUILLET_ABI_SLOT(2)  // CreateRedirectVisual
  QUILLET_ABI_SLOT(3)  // CreateRedirectVisualWithSourceVisual
  QUILLET_ABI_SLOT(4)  // CreateBooleanKeyFrameAnimation
};

// The desktop interop of a compositor (IUnknown-based).
struct ICompositorDesktopInterop : IUnknown {
  static constexpr GUID iid{0x29E691FA, 0x4567, 0x4DCA, {0xB3, 0x19, 0xD0, 0xF2, 0x07, 0xEB, 0x68, 0x07}};
  QUILLET_ABI_METHOD(CreateDesktopWindowTarget, HWND window, BOOL is_topmost, IInspectable** result)
  QUILLET_ABI_METHOD(EnsureOnThread, DWORD thread_id)
};

// Surfaces for swap chains (IUnknown-based).
struct ICompositorInterop : IUnknown {
  static constexpr GUID iid{0x25297D5C, 0x3AD4, 0x4C9C, {0xB5, 0xCF, 0xE3, 0x6A, 0x38, 0x51, 0x23, 0x30}};
  QUILLET_ABI_METHOD(CreateCompositionSurfaceForHandle, HANDLE swap_chain, ICompositionSurface** result)
  QUILLET_ABI_METHOD(CreateCompositionSurfaceForSwapChain, IUnknown* swap_chain, ICompositionSurface** result)
  QUILLET_ABI_METHOD(CreateGraphicsDevice, IUnknown* rendering_device, IInspectable** result)
};

struct ICompositionObject : IInspectable {
  static constexpr GUID iid{0xBCB4AD45, 0x7609, 0x4550, {0x93, 0x4F, 0x16, 0x00, 0x2A, 0x68, 0xFD, 0xED}};
  QUILLET_ABI_SLOT(0)  // get_Compositor
  QUILLET_ABI_SLOT(1)  // get_Dispatcher
  QUILLET_ABI_SLOT(2)  // get_Properties
  QUILLET_ABI_METHOD(StartAnimation, HSTRING property_name, ICompositionAnimation* animation)
  QUILLET_ABI_METHOD(StopAnimation, HSTRING property_name)
};

struct ICompositionTarget : IInspectable {
  static constexpr GUID iid{0xA1BEA8BA, 0xD726, 0x4663, {0x81, 0x29, 0x6B, 0x5E, 0x79, 0x27, 0xFF, 0xA6}};
  QUILLET_ABI_SLOT(0)  // get_Root
  QUILLET_ABI_METHOD(put_Root, IVisual* value)
};

struct IVisual : IInspectable {
  static constexpr GUID iid{0x117E202D, 0xA859, 0x4C89, {0x87, 0x3B, 0xC2, 0xAA, 0x56, 0x67, 0x88, 0xE3}};
  QUILLET_ABI_SLOT(0)  // get_AnchorPoint
  QUILLET_ABI_SLOT(1)  // put_AnchorPoint
  QUILLET_ABI_SLOT(2)  // get_BackfaceVisibility
  QUILLET_ABI_SLOT(3)  // put_BackfaceVisibility
  QUILLET_ABI_SLOT(4)  // get_BorderMode
  QUILLET_ABI_SLOT(5)  // put_BorderMode
  QUILLET_ABI_SLOT(6)  // get_CenterPoint
  QUILLET_ABI_METHOD(put_CenterPoint, Vector3 value)
  QUILLET_ABI_SLOT(8)  // get_Clip
  QUILLET_ABI_METHOD(put_Clip, ICompositionClip* value)
  QUILLET_ABI_SLOT(10)  // get_CompositeMode
  QUILLET_ABI_SLOT(11)  // put_CompositeMode
  QUILLET_ABI_SLOT(12)  // get_IsVisible
  QUILLET_ABI_METHOD(put_IsVisible, boolean value)
  QUILLET_ABI_SLOT(14)  // get_Offset
  QUILLET_ABI_SLOT(15)  // put_Offset
  QUILLET_ABI_SLOT(16)  // get_Opacity
  QUILLET_ABI_METHOD(put_Opacity, FLOAT value)
  QUILLET_ABI_SLOT(18)  // get_Orientation
  QUILLET_ABI_SLOT(19)  // put_Orientation
  QUILLET_ABI_SLOT(20)  // get_Parent
  QUILLET_ABI_SLOT(21)  // get_RotationAngle
  QUILLET_ABI_SLOT(22)  // put_RotationAngle
  QUILLET_ABI_SLOT(23)  // get_RotationAngleInDegrees
  QUILLET_ABI_SLOT(24)  // put_RotationAngleInDegrees
  QUILLET_ABI_SLOT(25)  // get_RotationAxis
  QUILLET_ABI_SLOT(26)  // put_RotationAxis
  QUILLET_ABI_SLOT(27)  // get_Scale
  QUILLET_ABI_METHOD(put_Scale, Vector3 value)
  QUILLET_ABI_SLOT(29)  // get_Size
  QUILLET_ABI_METHOD(put_Size, Vector2 value)
  QUILLET_ABI_SLOT(31)  // get_TransformMatrix
  QUILLET_ABI_SLOT(32)  // put_TransformMatrix
};

struct IVisualCollection : IInspectable {
  static constexpr GUID iid{0x8B745505, 0xFD3E, 0x4A98, {0x84, 0xA8, 0xE9, 0x49, 0x46, 0x8C, 0x6B, 0xCB}};
  QUILLET_ABI_SLOT(0)  // get_Count
  QUILLET_ABI_SLOT(1)  // InsertAbove
  QUILLET_ABI_SLOT(2)  // InsertAtBottom
  QUILLET_ABI_METHOD(InsertAtTop, IVisual* child)
  QUILLET_ABI_SLOT(4)  // InsertBelow
  QUILLET_ABI_SLOT(5)  // Remove
  QUILLET_ABI_SLOT(6)  // RemoveAll
};

struct IContainerVisual : IInspectable {
  static constexpr GUID iid{0x02F6BC74, 0xED20, 0x4773, {0xAF, 0xE6, 0xD4, 0x9B, 0x4A, 0x93, 0xDB, 0x32}};
  QUILLET_ABI_METHOD(get_Children, IVisualCollection** value)
};

struct ISpriteVisual : IInspectable {
  static constexpr GUID iid{0x08E05581, 0x1AD1, 0x4F97, {0x97, 0x57, 0x40, 0x2D, 0x76, 0xE4, 0x23, 0x3B}};
  QUILLET_ABI_SLOT(0)  // get_Brush
  QUILLET_ABI_METHOD(put_Brush, ICompositionBrush* value)
};

// IVector<T> of Windows.Foundation.Collections, T an interface pointer. Its IID depends on T; the
// shape collection's getter answers this face itself, the colour stops' needs a query.
template <class T>
struct IVector : IInspectable {
  QUILLET_ABI_SLOT(0)  // GetAt
  QUILLET_ABI_SLOT(1)  // get_Size
  QUILLET_ABI_SLOT(2)  // GetView
  QUILLET_ABI_SLOT(3)  // IndexOf
  QUILLET_ABI_SLOT(4)  // SetAt
  QUILLET_ABI_SLOT(5)  // InsertAt
  QUILLET_ABI_SLOT(6)  // RemoveAt
  QUILLET_ABI_METHOD(Append, T* value)
  QUILLET_ABI_SLOT(8)   // RemoveAtEnd
  QUILLET_ABI_SLOT(9)   // Clear
  QUILLET_ABI_SLOT(10)  // GetMany
  QUILLET_ABI_SLOT(11)  // ReplaceAll
};

struct IShapeVisual : IInspectable {
  static constexpr GUID iid{0xF2BD13C3, 0xBA7E, 0x4B0F, {0x91, 0x26, 0xFF, 0xB7, 0x53, 0x6B, 0x81, 0x76}};
  QUILLET_ABI_METHOD(get_Shapes, IVector<ICompositionShape>** value)
  QUILLET_ABI_SLOT(1)  // get_ViewBox
  QUILLET_ABI_SLOT(2)  // put_ViewBox
};

struct ICompositionShape : IInspectable {
  static constexpr GUID iid{0xB47CE2F7, 0x9A88, 0x42C4, {0x9E, 0x87, 0x2E, 0x50, 0x0C, 0xA8, 0x68, 0x8C}};
};

struct ICompositionSpriteShape : IInspectable {
  static constexpr GUID iid{0x401B61BB, 0x0007, 0x4363, {0xB1, 0xF3, 0x6B, 0xCC, 0x00, 0x3F, 0xB8, 0x3E}};
  QUILLET_ABI_SLOT(0)  // get_FillBrush
  QUILLET_ABI_SLOT(1)  // put_FillBrush
  QUILLET_ABI_SLOT(2)  // get_Geometry
  QUILLET_ABI_METHOD(put_Geometry, ICompositionGeometry* value)
  QUILLET_ABI_SLOT(4)  // get_IsStrokeNonScaling
  QUILLET_ABI_SLOT(5)  // put_IsStrokeNonScaling
  QUILLET_ABI_SLOT(6)  // get_StrokeBrush
  QUILLET_ABI_METHOD(put_StrokeBrush, ICompositionBrush* value)
  QUILLET_ABI_SLOT(8)   // get_StrokeDashArray
  QUILLET_ABI_SLOT(9)   // get_StrokeDashCap
  QUILLET_ABI_SLOT(10)  // put_StrokeDashCap
  QUILLET_ABI_SLOT(11)  // get_StrokeDashOffset
  QUILLET_ABI_SLOT(12)  // put_StrokeDashOffset
  QUILLET_ABI_SLOT(13)  // get_StrokeEndCap
  QUILLET_ABI_SLOT(14)  // put_StrokeEndCap
  QUILLET_ABI_SLOT(15)  // get_StrokeLineJoin
  QUILLET_ABI_SLOT(16)  // put_StrokeLineJoin
  QUILLET_ABI_SLOT(17)  // get_StrokeMiterLimit
  QUILLET_ABI_SLOT(18)  // put_StrokeMiterLimit
  QUILLET_ABI_SLOT(19)  // get_StrokeStartCap
  QUILLET_ABI_SLOT(20)  // put_StrokeStartCap
  QUILLET_ABI_SLOT(21)  // get_StrokeThickness
  QUILLET_ABI_METHOD(put_StrokeThickness, FLOAT value)
};

struct ICompositionGeometry : IInspectable {
  static constexpr GUID iid{0xE985217C, 0x6A17, 0x4207, {0xAB, 0xD8, 0x5F, 0xD3, 0xDD, 0x61, 0x2A, 0x9D}};
};

struct ICompositionPathGeometry : IInspectable {
  static constexpr GUID iid{0x0B6A417E, 0x2C77, 0x4C23, {0xAF, 0x5E, 0x63, 0x04, 0xC1, 0x47, 0xBB, 0x61}};
  QUILLET_ABI_SLOT(0)  // get_Path
  QUILLET_ABI_METHOD(put_Path, ICompositionPath* value)
};

struct ICompositionPath : IInspectable {
  static constexpr GUID iid{0x66DA1D5F, 0x2E10, 0x4F22, {0x8A, 0x06, 0x0A, 0x81, 0x51, 0x91, 0x9E, 0x60}};
};

// The activation factory of Windows.UI.Composition.CompositionPath.
struct ICompositionPathFactory : IInspectable {
  static constexpr GUID iid{0x9C1E8C6A, 0x0F33, 0x4751, {0x94, 0x37, 0xEB, 0x3F, 0xB9, 0xD3, 0xAB, 0x07}};
  QUILLET_ABI_METHOD(Create, IGeometrySource2D* source, IInspectable** result)
};

struct ICompositionClip : IInspectable {
  static constexpr GUID iid{0x1CCD2A52, 0xCFC7, 0x4ACE, {0x99, 0x83, 0x14, 0x6B, 0xB8, 0xEB, 0x6A, 0x3C}};
};

struct ICompositionGeometricClip : IInspectable {
  static constexpr GUID iid{0xC840B581, 0x81C9, 0x4444, {0xA2, 0xC1, 0xCC, 0xAE, 0xCE, 0x3A, 0x50, 0xE5}};
  QUILLET_ABI_SLOT(0)  // get_Geometry
  QUILLET_ABI_METHOD(put_Geometry, ICompositionGeometry* value)
  QUILLET_ABI_SLOT(2)  // get_ViewBox
  QUILLET_ABI_SLOT(3)  // put_ViewBox
};

struct ICompositionBrush : IInspectable {
  static constexpr GUID iid{0xAB0D7608, 0x30C0, 0x40E9, {0xB5, 0x68, 0xB6, 0x0A, 0x6B, 0xD1, 0xFB, 0x46}};
};

// The getter's answer has no methods of its own: Append is on its IVector face.
struct ICompositionColorGradientStopCollection : IInspectable {
  static constexpr GUID iid{0x9F1D20EC, 0x7B04, 0x4B1D, {0x90, 0xBC, 0x9F, 0xA3, 0x2C, 0x0C, 0xFD, 0x26}};
};

// IVector<CompositionColorGradientStop>, the IID derived from the parameterised signature.
struct IColorGradientStopVector : IVector<ICompositionColorGradientStop> {
  static constexpr GUID iid{0xBF2E107E, 0xF3DB, 0x56CD, {0x91, 0xED, 0xC1, 0x12, 0x94, 0x06, 0xD5, 0x52}};
};

struct ICompositionGradientBrush : IInspectable {
  static constexpr GUID iid{0x1D9709E0, 0xFFC6, 0x4C0E, {0xA9, 0xAB, 0x34, 0x14, 0x4D, 0x4C, 0x90, 0x98}};
  QUILLET_ABI_SLOT(0)  // get_AnchorPoint
  QUILLET_ABI_SLOT(1)  // put_AnchorPoint
  QUILLET_ABI_SLOT(2)  // get_CenterPoint
  QUILLET_ABI_SLOT(3)  // put_CenterPoint
  QUILLET_ABI_METHOD(get_ColorStops, ICompositionColorGradientStopCollection** value)
  QUILLET_ABI_SLOT(5)   // get_ExtendMode
  QUILLET_ABI_SLOT(6)   // put_ExtendMode
  QUILLET_ABI_SLOT(7)   // get_InterpolationSpace
  QUILLET_ABI_SLOT(8)   // put_InterpolationSpace
  QUILLET_ABI_SLOT(9)   // get_Offset
  QUILLET_ABI_SLOT(10)  // put_Offset
  QUILLET_ABI_SLOT(11)  // get_RotationAngle
  QUILLET_ABI_SLOT(12)  // put_RotationAngle
  QUILLET_ABI_SLOT(13)  // get_RotationAngleInDegrees
  QUILLET_ABI_SLOT(14)  // put_RotationAngleInDegrees
  QUILLET_ABI_SLOT(15)  // get_Scale
  QUILLET_ABI_SLOT(16)  // put_Scale
  QUILLET_ABI_SLOT(17)  // get_TransformMatrix
  QUILLET_ABI_SLOT(18)  // put_TransformMatrix
};

struct ICompositionGradientBrush2 : IInspectable {
  static constexpr GUID iid{0x899DD5A1, 0xB4C7, 0x4B33, {0xA1, 0xB6, 0x26, 0x4A, 0xDD, 0xC2, 0x6D, 0x10}};
  QUILLET_ABI_SLOT(0)  // get_MappingMode
  QUILLET_ABI_METHOD(put_MappingMode, MappingMode value)
};

struct ICompositionLinearGradientBrush : IInspectable {
  static constexpr GUID iid{0x983BC519, 0xA9DB, 0x413C, {0xA2, 0xD8, 0x2A, 0x90, 0x56, 0xFC, 0x52, 0x5E}};
  QUILLET_ABI_SLOT(0)  // get_EndPoint
  QUILLET_ABI_METHOD(put_EndPoint, Vector2 value)
  QUILLET_ABI_SLOT(2)  // get_StartPoint
  QUILLET_ABI_METHOD(put_StartPoint, Vector2 value)
};

struct ICompositionColorGradientStop : IInspectable {
  static constexpr GUID iid{0x6F00CA92, 0xC801, 0x4E41, {0x9A, 0x8F, 0xA5, 0x3E, 0x20, 0xF5, 0x77, 0x78}};
  QUILLET_ABI_SLOT(0)  // get_Color
  QUILLET_ABI_METHOD(put_Color, Color value)
  QUILLET_ABI_SLOT(2)  // get_Offset
  QUILLET_ABI_METHOD(put_Offset, FLOAT value)
};

struct ICompositionSurface : IInspectable {
  static constexpr GUID iid{0x1527540D, 0x42C7, 0x47A6, {0xA4, 0x08, 0x66, 0x8F, 0x79, 0xA9, 0x0D, 0xFB}};
};

struct ICompositionSurfaceBrush : IInspectable {
  static constexpr GUID iid{0xAD016D79, 0x1E4C, 0x4C0D, {0x9C, 0x29, 0x83, 0x33, 0x8C, 0x87, 0xC1, 0x62}};
  QUILLET_ABI_SLOT(0)  // get_BitmapInterpolationMode
  QUILLET_ABI_SLOT(1)  // put_BitmapInterpolationMode
  QUILLET_ABI_SLOT(2)  // get_HorizontalAlignmentRatio
  QUILLET_ABI_SLOT(3)  // put_HorizontalAlignmentRatio
  QUILLET_ABI_SLOT(4)  // get_Stretch
  QUILLET_ABI_SLOT(5)  // put_Stretch
  QUILLET_ABI_SLOT(6)  // get_Surface
  QUILLET_ABI_METHOD(put_Surface, ICompositionSurface* value)
  QUILLET_ABI_SLOT(8)  // get_VerticalAlignmentRatio
  QUILLET_ABI_SLOT(9)  // put_VerticalAlignmentRatio
};

struct ICompositionEffectFactory : IInspectable {
  static constexpr GUID iid{0xBE5624AF, 0xBA7E, 0x4510, {0x98, 0x50, 0x41, 0xC0, 0xB4, 0xFF, 0x74, 0xDF}};
  QUILLET_ABI_METHOD(CreateBrush, IInspectable** result)
  QUILLET_ABI_SLOT(1)  // get_ExtendedError
  QUILLET_ABI_SLOT(2)  // get_LoadStatus
};

struct ICompositionEffectBrush : IInspectable {
  static constexpr GUID iid{0xBF7F795E, 0x83CC, 0x44BF, {0xA4, 0x47, 0x3E, 0x3C, 0x07, 0x17, 0x89, 0xEC}};
  QUILLET_ABI_SLOT(0)  // GetSourceParameter
  QUILLET_ABI_METHOD(SetSourceParameter, HSTRING name, ICompositionBrush* source)
};

// The activation factory of Windows.UI.Composition.CompositionEffectSourceParameter.
struct ICompositionEffectSourceParameterFactory : IInspectable {
  static constexpr GUID iid{0xB3D9F276, 0xABA3, 0x4724, {0xAC, 0xF3, 0xD0, 0x39, 0x74, 0x64, 0xDB, 0x1C}};
  QUILLET_ABI_METHOD(Create, HSTRING name, IInspectable** result)
};

struct ICompositionAnimation : IInspectable {
  static constexpr GUID iid{0x464C4C2C, 0x1CAA, 0x4061, {0x9B, 0x40, 0xE1, 0x3F, 0xDE, 0x15, 0x03, 0xCA}};
};

struct IKeyFrameAnimation : IInspectable {
  static constexpr GUID iid{0x126E7F22, 0x3AE9, 0x4540, {0x9A, 0x8A, 0xDE, 0xAE, 0x8A, 0x4A, 0x4A, 0x84}};
  QUILLET_ABI_SLOT(0)  // get_DelayTime
  QUILLET_ABI_SLOT(1)  // put_DelayTime
  QUILLET_ABI_SLOT(2)  // get_Duration
  QUILLET_ABI_METHOD(put_Duration, TimeSpan value)
  QUILLET_ABI_SLOT(4)   // get_IterationBehavior
  QUILLET_ABI_SLOT(5)   // put_IterationBehavior
  QUILLET_ABI_SLOT(6)   // get_IterationCount
  QUILLET_ABI_SLOT(7)   // put_IterationCount
  QUILLET_ABI_SLOT(8)   // get_KeyFrameCount
  QUILLET_ABI_SLOT(9)   // get_StopBehavior
  QUILLET_ABI_SLOT(10)  // put_StopBehavior
  QUILLET_ABI_SLOT(11)  // InsertExpressionKeyFrame
  QUILLET_ABI_SLOT(12)  // InsertExpressionKeyFrameWithEasingFunction
};

struct IScalarKeyFrameAnimation : IInspectable {
  static constexpr GUID iid{0xAE288FA9, 0x252C, 0x4B95, {0xA7, 0x25, 0xBF, 0x85, 0xE3, 0x80, 0x00, 0xA1}};
  QUILLET_ABI_METHOD(InsertKeyFrame, FLOAT normalized_progress_key, FLOAT value)
  QUILLET_ABI_SLOT(1)  // InsertKeyFrameWithEasingFunction
};

// ---- Windows.System's dispatcher queue and Windows.Foundation's asynchronous action.

struct IDispatcherQueueStatics : IInspectable {
  static constexpr GUID iid{0xA96D83D7, 0x9371, 0x4517, {0x92, 0x45, 0xD0, 0x82, 0x4A, 0xC1, 0x2C, 0x74}};
  QUILLET_ABI_METHOD(GetForCurrentThread, IInspectable** result)
};

struct IDispatcherQueueController : IInspectable {
  static constexpr GUID iid{0x22F34E66, 0x50DB, 0x4E36, {0xA9, 0x8D, 0x61, 0xC0, 0x1B, 0x38, 0x4D, 0x20}};
  QUILLET_ABI_SLOT(0)  // get_DispatcherQueue
  QUILLET_ABI_METHOD(ShutdownQueueAsync, IAsyncAction** operation)
};

// AsyncActionCompletedHandler, a delegate (IUnknown-based).
struct IAsyncActionCompletedHandler : IUnknown {
  static constexpr GUID iid{0xA4ED5C81, 0x76C9, 0x40BD, {0x8B, 0xE6, 0xB1, 0xD9, 0x0F, 0xB2, 0x0A, 0xE7}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* action, AsyncStatus status) = 0;
};

struct IAsyncAction : IInspectable {
  static constexpr GUID iid{0x5A648006, 0x843A, 0x4DA9, {0x86, 0x5B, 0x9D, 0x26, 0xE5, 0xDF, 0xAD, 0x7B}};
  QUILLET_ABI_METHOD(put_Completed, IAsyncActionCompletedHandler* handler)
  QUILLET_ABI_SLOT(1)  // get_Completed
  QUILLET_ABI_SLOT(2)  // GetResults
};

// The CreateDispatcherQueueController options of CoreMessaging.dll.
struct DispatcherQueueOptions {
  DWORD size;
  std::int32_t thread_type;        // 2: DQTYPE_THREAD_CURRENT
  std::int32_t apartment_type;     // 0: DQTAT_COM_NONE
};
using CreateDispatcherQueueControllerFn = HRESULT(WINAPI*)(DispatcherQueueOptions, IInspectable**);

// ---- Windows.Foundation's property values.

struct IPropertyValue : IInspectable {
  static constexpr GUID iid{0x4BD682DD, 0x7554, 0x40E9, {0x9A, 0x9B, 0x82, 0x65, 0x4E, 0xDE, 0x7E, 0x62}};
  QUILLET_ABI_METHOD(get_Type, std::int32_t* value)
  QUILLET_ABI_SLOT(1)  // get_IsNumericScalar
  QUILLET_ABI_SLOT(2)  // GetUInt8
  QUILLET_ABI_SLOT(3)  // GetInt16
  QUILLET_ABI_SLOT(4)  // GetUInt16
  QUILLET_ABI_SLOT(5)  // GetInt32
  QUILLET_ABI_METHOD(GetUInt32, UINT32* value)
  QUILLET_ABI_SLOT(7)  // GetInt64
  QUILLET_ABI_SLOT(8)  // GetUInt64
  QUILLET_ABI_METHOD(GetSingle, FLOAT* value)
  QUILLET_ABI_SLOT(10)  // GetDouble
  QUILLET_ABI_SLOT(11)  // GetChar16
  QUILLET_ABI_METHOD(GetBoolean, boolean* value)
  QUILLET_ABI_SLOT(13)  // GetString
  QUILLET_ABI_SLOT(14)  // GetGuid
  QUILLET_ABI_SLOT(15)  // GetDateTime
  QUILLET_ABI_SLOT(16)  // GetTimeSpan
  QUILLET_ABI_SLOT(17)  // GetPoint
  QUILLET_ABI_SLOT(18)  // GetSize
  QUILLET_ABI_SLOT(19)  // GetRect
  QUILLET_ABI_SLOT(20)  // GetUInt8Array
  QUILLET_ABI_SLOT(21)  // GetInt16Array
  QUILLET_ABI_SLOT(22)  // GetUInt16Array
  QUILLET_ABI_SLOT(23)  // GetInt32Array
  QUILLET_ABI_SLOT(24)  // GetUInt32Array
  QUILLET_ABI_SLOT(25)  // GetInt64Array
  QUILLET_ABI_SLOT(26)  // GetUInt64Array
  QUILLET_ABI_METHOD(GetSingleArray, UINT32* length, FLOAT** value)
  // Later slots (GetDoubleArray onwards) are never called.
};

struct IPropertyValueStatics : IInspectable {
  static constexpr GUID iid{0x629BDBC8, 0xD932, 0x4FF4, {0x96, 0xB9, 0x8D, 0x96, 0xC5, 0xC1, 0xE8, 0x58}};
  QUILLET_ABI_SLOT(0)  // CreateEmpty
  QUILLET_ABI_SLOT(1)  // CreateUInt8
  QUILLET_ABI_SLOT(2)  // CreateInt16
  QUILLET_ABI_SLOT(3)  // CreateUInt16
  QUILLET_ABI_SLOT(4)  // CreateInt32
  QUILLET_ABI_METHOD(CreateUInt32, UINT32 value, IInspectable** result)
  QUILLET_ABI_SLOT(6)  // CreateInt64
  QUILLET_ABI_SLOT(7)  // CreateUInt64
  QUILLET_ABI_METHOD(CreateSingle, FLOAT value, IInspectable** result)
  QUILLET_ABI_SLOT(9)  // CreateDouble
  QUILLET_ABI_SLOT(10)  // CreateChar16
  QUILLET_ABI_METHOD(CreateBoolean, boolean value, IInspectable** result)
  QUILLET_ABI_SLOT(12)  // CreateString
  QUILLET_ABI_SLOT(13)  // CreateInspectable
  QUILLET_ABI_SLOT(14)  // CreateGuid
  QUILLET_ABI_SLOT(15)  // CreateDateTime
  QUILLET_ABI_SLOT(16)  // CreateTimeSpan
  QUILLET_ABI_SLOT(17)  // CreatePoint
  QUILLET_ABI_SLOT(18)  // CreateSize
  QUILLET_ABI_SLOT(19)  // CreateRect
  QUILLET_ABI_SLOT(20)  // CreateUInt8Array
  QUILLET_ABI_SLOT(21)  // CreateInt16Array
  QUILLET_ABI_SLOT(22)  // CreateUInt16Array
  QUILLET_ABI_SLOT(23)  // CreateInt32Array
  QUILLET_ABI_SLOT(24)  // CreateUInt32Array
  QUILLET_ABI_SLOT(25)  // CreateInt64Array
  QUILLET_ABI_SLOT(26)  // CreateUInt64Array
  QUILLET_ABI_METHOD(CreateSingleArray, UINT32 length, FLOAT* value, IInspectable** result)
  // Later slots (CreateDoubleArray onwards) are never called.
};

// ---- Windows.Graphics.Effects and Windows.Graphics: the faces the program's objects answer.

struct IGraphicsEffectSource : IInspectable {
  static constexpr GUID iid{0x2D8F9DDC, 0x4339, 0x4EB9, {0x92, 0x16, 0xF9, 0xDE, 0xB7, 0x56, 0x58, 0xA2}};
};

struct IGraphicsEffect : IInspectable {
  static constexpr GUID iid{0xCB51C0CE, 0x8FE6, 0x4636, {0xB2, 0x02, 0x86, 0x1F, 0xAA, 0x07, 0xD8, 0xF3}};
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(HSTRING name) = 0;
};

struct IGraphicsEffectD2D1Interop : IUnknown {
  static constexpr GUID iid{0x2FC57384, 0xA068, 0x44D7, {0xA3, 0x31, 0x30, 0x98, 0x2F, 0xCF, 0x71, 0x77}};
  virtual HRESULT STDMETHODCALLTYPE GetEffectId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNamedPropertyMapping(LPCWSTR name, UINT* index,
                                                            GraphicsEffectPropertyMapping* mapping) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT index, IPropertyValue** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(UINT index, IGraphicsEffectSource** source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourceCount(UINT* count) = 0;
};

struct IGeometrySource2D : IInspectable {
  static constexpr GUID iid{0xCAFF7902, 0x670C, 0x4181, {0xA6, 0x24, 0xDA, 0x97, 0x72, 0x03, 0xB8, 0x45}};
};

struct IGeometrySource2DInterop : IUnknown {
  static constexpr GUID iid{0x0657AF73, 0x53FD, 0x47CF, {0x84, 0xFF, 0xC8, 0x49, 0x2D, 0x2A, 0x80, 0xA3}};
  virtual HRESULT STDMETHODCALLTYPE GetGeometry(ID2D1Geometry** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetGeometryUsingFactory(ID2D1Factory* factory, ID2D1Geometry** value) = 0;
};

// ---- Weak references (weakreference.h's interfaces).

struct IWeakReference : IUnknown {
  static constexpr GUID iid{0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // S_OK with null once the object is gone.
  virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) = 0;
};

struct IWeakReferenceSource : IUnknown {
  static constexpr GUID iid{0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(IWeakReference** reference) = 0;
};

#undef QUILLET_ABI_METHOD
#undef QUILLET_ABI_SLOT
#pragma GCC diagnostic pop

}  // namespace platform::windows::abi
